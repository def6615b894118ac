// Where the console socket of a door directory is, and the console's side of reaching it:
// used by the door's listener, by scrawlix-console and by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace hw::host::console {

// The address of the socket in `dir`, whose directory descriptor is `dirfd`: the path itself
// when it fits an address, else the same file through /proc/self/fd. False when neither fits.
bool socket_address(const std::string& dir, int dirfd, sockaddr_un& address, socklen_t& length);

// A connected socket to the door in `dir` (blocking, close-on-exec), or -errno: -ENOENT when
// there is no socket, -ECONNREFUSED when nobody listens on it (a door that was killed left it),
// -EACCES when it is another user's.
int connect_to_door(const std::string& dir);

// Sends the whole text, waiting; false when the socket fails.
bool send_all(int fd, const std::string& text);

// Reads one answer line (without its LF) from the door, waiting at most `timeout_ms`. What came
// after the line in the same reads is left in `rest`. False at the timeout, when the door
// closed first, or when no line end comes within the first 256 bytes.
bool read_line(int fd, int timeout_ms, std::string& line, std::string& rest);

} // namespace hw::host::console
