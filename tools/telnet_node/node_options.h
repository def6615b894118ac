// The telnet node's command line.
#pragma once

#include <string>

namespace telnet_node {

struct Options {
    std::string address = "127.0.0.1"; // this machine only unless told otherwise
    int port = 2323;                   // 0: any free port
    std::string door_dir;              // the door directory every node is made from
    std::string door;                  // the door binary
    std::string name;                  // when set, every caller has this name and none is asked
    std::string nodes_dir;             // where node directories are made
    int max_callers = 32;
    int max_per_address = 4;      // callers at once from one remote address
    int negotiation_ms = 2000;    // the most the node waits for the client's answers
    int name_seconds = 60;        // the most a caller may take to give a name
    std::string charset = "auto"; // cp437, utf-8, or auto: from each caller's terminal type
    std::string user;             // as root: the user to work as (default the wall's owner)
    bool as_root = false;         // as root: stay root, in a door directory of root's alone
    bool help = false;
    bool version = false;
};

// The defaults, then the command line. False with a message on a fault.
bool parse_options(int argc, char** argv, Options& options, std::string& message);
std::string usage();

// The door the node starts unless told: the `scrawlix` in the directory of the node's own
// program `self` when there is one to run there (an installed node finds the installed door
// beside it), else `built`, the one of the build tree the node was made in.
std::string default_door(const std::string& self, const std::string& built);
// The door directory unless told: `built`, the build tree's demo directory, only when it is a
// directory, else the current directory (the nodes link its wall, so an installed node takes
// the directory it is started in, never one of the package's own).
std::string default_door_dir(const std::string& built);
// The node's own program, as the kernel tells it; empty when it cannot.
std::string own_program();

} // namespace telnet_node
