// Starting the door for a call, as a BBS starts a native door on a socket: in the node
// directory, with the caller's socket as an open descriptor the wiring variable names, and its
// own standard input and output on /dev/null (so the door runs headless, not on the node's
// terminal). Standard error stays the node's.
#pragma once

#include <string>
#include <sys/types.h>

namespace telnet_node {

// The descriptor the door finds the caller's socket on: not 0 to 2.
constexpr int DoorDescriptor = 3;

// Starts `binary` in `dir` with the socket as DoorDescriptor, SCRAWLIX_COM1=telnet:3 and
// SCRAWLIX_CHARSET=`charset` ("cp437" or "utf-8"), in a process group of its own. Gives its
// process id, or -1 with errno set.
pid_t start_door(const std::string& binary, const std::string& dir, int socket,
                 const std::string& charset);

// Waits for the door to end; says how it ended ("exit status 0", "signal 15").
std::string wait_door(pid_t pid);

} // namespace telnet_node
