// The sample SCROLL's work: the wall kept to its newest marks below its head (how marks are
// found: wall_marks.h). A text whose last line has no CR LF is left alone; so is a wall whose
// marks are no more than are to be kept.
//
// What is taken off is kept. The marks go, whole and in their order, to the end of the archive
// SKRIBO.OLD beside the wall's file (beside a link's target when the wall is a symbolic link),
// created when missing and written under its own lock inside the wall's, and are on the disk
// there before the wall is replaced by its trimmed copy (wall_rewrite.h), so that whenever the
// trim is stopped, each mark is in the wall or the archive, and after the next trim in exactly
// one of them.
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
// under the exclusive record lock the door's append takes, so an append of another node never
// falls between the reading and the rewrite. Raises the door's error (hw::DosError) when the
// wall or its archive cannot be opened, read, written or flushed; the wall and the archive are
// then as they were.
TrimResult trim_wall(const std::string& wall_name, int64_t keep);

} // namespace scroll
