// The session log's lines as the door hands them to the machine's log: each names the node,
// the door directory and, once the drop file has been read, the caller, and every byte that
// came from outside (a name, a path, an error text) is made visible before it is written.
#pragma once

#include "scrawlix/machine/services.h"

#include <string>
#include <string_view>

namespace hw {

// Who the following lines are about: the node and the caller's name (code page 437).
void log_session(int node, const std::string& caller);
// One event, in the door's words. Written as
//   node=1 dir="/home/bbs/node1" caller="John Doe": started: ...
// (node and caller only once known); nothing when no log is installed.
void log_line(const std::string& words, Log::Level level = Log::Info);
// Forgets the session (a new run); the door directory is taken again at the next line.
void log_reset();

// How the caller's line was wired when a port was last opened, in the machine's words
// ("telnet:3 (a telnet socket)"); after an open that failed, also why it could not be had.
void note_line(const std::string& words);
const std::string& line_note();

// Bytes as a log shows them: printable ASCII and well-formed UTF-8 stay, every control byte
// (C0, DEL, C1) and every byte outside UTF-8 becomes \xNN. In a quoted field " and \ also get
// a backslash.
std::string log_visible(std::string_view bytes, bool quoted = false);

} // namespace hw
