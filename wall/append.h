// The append of a mark to the wall, safe for many nodes sharing one wall file.
#pragma once

#include <string>

namespace wall {

// Appends the mark and its signature line ("-" and the caller's name) to the wall, each ended
// by CR LF. Writing begins at the end of the file, or at the first end-of-file mark (26) among
// its last 128 bytes; the file is cut right after the new signature line, so whatever followed
// that mark is gone. A missing wall is created first. The whole append holds an exclusive
// record lock on the wall (through a symbolic link, on the file it names), so appends of other
// nodes never interleave with it; a wall that a rewrite replaced by renaming a new file over it
// while the append waited for the lock gets the mark in its new file.
// Raises the door's error when the wall cannot be opened or written; a write that fails leaves
// the wall's bytes as they were before.
void append_mark(const std::string& wall_name, const std::string& mark,
                 const std::string& caller_name);

} // namespace wall
