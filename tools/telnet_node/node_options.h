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
    bool help = false;
    bool version = false;
};

// The defaults, then the command line. False with a message on a fault.
bool parse_options(int argc, char** argv, Options& options, std::string& message);
std::string usage();

} // namespace telnet_node
