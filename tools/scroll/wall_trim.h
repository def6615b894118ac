// The sample SCROLL's work: the wall kept to its newest marks below its header.
//
// How the wall is read. Its text is every byte up to the first end-of-file mark (26) among the
// last 128 bytes, or the whole file; what follows the text is kept as it is. The text is lines,
// each ended by CR LF. A mark is two lines whose second, the signature line, begins with "-",
// and neither of which holds a CR or LF of its own; a line of two or more dashes and nothing
// else is a rule, not a signature. Marks are counted from the end of the text, where the door
// appends them, pair by pair, for as long as the pairs are marks; everything before that run
// is the header and is never changed. So a wall whose first marks sit above a footer line
// keeps those marks and the footer with its header, and only the run after the footer is
// trimmed. A text whose last line has no CR LF is not read at all: that wall is left alone.
//
// What is taken off is kept. The marks go, whole and in their order, to the end of the archive
// SKRIBO.OLD beside the wall's file (beside a link's target when the wall is a symbolic link),
// which is created when missing and written under the same exclusive lock as the wall, and are
// flushed to the disk there before the wall is rewritten; the rewritten wall is flushed too.
#pragma once

#include <cstdint>
#include <string>

namespace scroll {

enum class Trim {
    NoWall,      // there is no wall file yet
    Unparsed,    // the text does not end with a line end; nothing was changed
    WithinBound, // no more marks than are to be kept; nothing was changed
    Trimmed,     // the oldest marks of the run were taken off
};

struct TrimResult {
    Trim what = Trim::NoWall;
    int64_t marks = 0;   // marks in the run at the end of the text, before trimming
    int64_t dropped = 0; // of them taken off
    std::string archive; // where they went: the archive's host path
};

// Keeps the newest `keep` marks (at least 1) of the wall named by the DOS name `wall_name`,
// rewriting the file in place under the exclusive record lock the door's append takes, so an
// append of another node never falls between the reading and the rewrite. Raises the door's
// error (hw::DosError) when the wall or its archive cannot be opened, read, written or
// flushed; a failed archive write is cut off the archive again and leaves the wall untouched,
// and a failed rewrite puts back the bytes it had covered (its marks are then in the archive
// too).
TrimResult trim_wall(const std::string& wall_name, int64_t keep);

} // namespace scroll
