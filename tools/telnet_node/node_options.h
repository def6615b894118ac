// The telnet node's command line.
#pragma once

#include "tools/telnet_node/node_admission.h"

#include <string>

namespace telnet_node {

struct Options {
    std::string address = "127.0.0.1"; // this machine only unless told otherwise
    int port = 2323;                   // 0: any free port
    std::string door_dir = ".";        // the door directory every node is made from
    std::string door;                  // the door binary
    std::string name;                  // when set, every caller has this name and none is asked
    std::string nodes_dir;             // where node directories are made
    int max_callers = 32;
    int max_per_address = 4;      // callers at once from one remote address (an IPv6 /64)
    Startups unnamed;             // callers at once who have not given a name yet
    int negotiation_ms = 2000;    // the most the node waits for the client's answers
    int name_seconds = 30;        // the most a caller may take to give a name, from the call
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
// program `self` (an installed node starts the installed door beside it), "scrawlix" when
// that is not known. Nothing of the tree the node was built in is compiled in.
std::string default_door(const std::string& self);
// Makes the door, the door directory and the nodes' directory absolute, from the directory the
// node is started in: each door runs in a node directory of its own, where a relative path
// would name something else.
void resolve_paths(Options& options);
// The node's own program, as the kernel tells it; empty when it cannot.
std::string own_program();

} // namespace telnet_node
