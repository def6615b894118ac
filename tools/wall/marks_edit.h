// Removing marks from the wall into SKRIBO.DEL and putting them back, under the lock the door
// takes to append and by the rewrite of the sample SCROLL (tools/scroll/wall_rewrite.h), so a
// mark a caller leaves meanwhile is never lost and a stop at any moment leaves every mark on
// the wall or in SKRIBO.DEL, once (after the next rewrite at the latest).
#pragma once

#include "tools/scroll/wall_marks.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace wall_tool {

// What cannot be done for a reason of the wall's, not of the disk: said in words.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The marks on the wall: read without holding it, as the door's readers read. Raises Refused
// for a wall whose last line has no line end.
std::vector<scroll::Mark> wall_marks(const std::string& wall_name);

struct Removal {
    std::vector<std::pair<int64_t, scroll::Mark>> removed; // number on the wall, mark
    std::string kept_in;                                   // SKRIBO.DEL's path
};

// Takes off the marks `choose` picks (indexes into the wall's marks as they are under the
// lock; none: nothing changes) and appends them to SKRIBO.DEL with the time and the uid.
// Raises the door's error (hw::DosError) when a file cannot be read or written, Refused as
// wall_marks does; the wall and SKRIBO.DEL are then as they were.
Removal
remove_marks(const std::string& wall_name,
             const std::function<std::set<size_t>(const std::vector<scroll::Mark>&)>& choose,
             std::time_t now, long uid);

struct Restoral {
    int64_t number = 0; // where it stands on the wall now
    scroll::Mark mark;
};

// Puts SKRIBO.DEL's n-th record (from 1) back at its place in time and drops it from there.
Restoral restore_removed(const std::string& wall_name, int64_t n);

} // namespace wall_tool
