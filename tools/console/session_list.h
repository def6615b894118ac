// The console tool's --list: the sessions running in the door directories below a directory
// (the BBS's node directories), each asked for its node, caller and minutes left.
#pragma once

#include <string>
#include <vector>

namespace console_tool {

// How far below the directory door directories are looked for: the directory itself is 0, so
// BBS/nodes/node1 is found from BBS. Symbolic links to directories are followed, each
// directory visited once.
constexpr int MaxDepth = 3;
// No more directories than this are looked at.
constexpr size_t MaxDirectories = 10000;

// The directories at most MaxDepth below `top` that hold a console socket, in name order.
std::vector<std::string> door_directories(const std::string& top);

// Prints the table; the exit status: 0 when a session was found, 1 when none.
int list_sessions(const std::string& top);

} // namespace console_tool
