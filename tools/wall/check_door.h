// scrawlix-wall check: a door directory read as the door reads it at the start of a call, with
// the door's own code (READCNF, READDROP, the main flow's reading of door.sys, the wiring of
// COM1 and COM2), and what the door would then say about each thing that is wrong.
#pragma once

#include <string>
#include <vector>

namespace wall_tool {

struct Finding {
    enum Kind {
        Ok,      // as it should be
        Warning, // a call starts all the same, but something does not work as the sysop means
        Problem, // a call would not start, or would end in the error exit
    };
    Kind kind = Ok;
    std::string what;      // what was found
    std::string door_says; // what the door shows for it: a start-up message or error N (meaning)
    std::string to_do;     // what the sysop does about it
};

// Reads the door directory `dir` (an existing directory) with the environment as it is now.
std::vector<Finding> check_door(const std::string& dir);

// The findings as the tool prints them, and the verdict line.
std::string report(const std::vector<Finding>& findings);

// Whether a call would start and run without an error exit: no Problem.
bool call_would_start(const std::vector<Finding>& findings);

// The subcommand: args[0] is "check", then [--] [DOOR_DIRECTORY] or --help. Prints the report;
// gives 0 when a call would start, 1 when not, 2 for bad arguments.
int run_check(const std::vector<std::string>& args);

} // namespace wall_tool
