// The console tool's way to a door's socket: reached within a deadline, however the other side
// behaves (a socket whose queue is full and nobody accepts holds no one up), and only when the
// door directory's owner or root serves it.
#pragma once

#include <chrono>
#include <string>

namespace console_tool {

using Deadline = std::chrono::steady_clock::time_point;

struct DoorConnection {
    int fd = -1;         // connected and non-blocking; -1 when not
    int error = 0;       // a connect's errno when fd is -1; ETIMEDOUT at the deadline
    std::string refusal; // why a socket served by a user of no trust is not used (fd is -1)
};

// Connects to the socket in `dir`. The process that serves it (SO_PEERCRED) must be the
// directory's owner or root: a socket of anyone else is closed unused, with `refusal` saying so.
DoorConnection reach_door(const std::string& dir, Deadline deadline);

// Sends all of `text`, waiting at most until the deadline; false when it could not.
bool send_within(int fd, const std::string& text, Deadline deadline);

// What is left of the deadline in milliseconds, never below 0.
int ms_left(Deadline deadline);

} // namespace console_tool
