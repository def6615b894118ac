// SKRIBO.DEL, the marks taken off a wall by scrawlix-wall remove, beside the wall's own file.
// Each removal is three CR LF lines, appended in the order of removal:
//   ; removed 2026-12-25 18:30:05 UTC by uid 1000; after 0123456789abcdef; before 0000000000000000
//   the mark's text
//   -the signer
// "after" and "before" name its neighbours in time (mark_hash of their bytes; zeros: none):
// the marks right before and right after it on the wall, or, where marks between them and it
// had been removed already, the nearest of those. Restored, a mark is again the neighbour the
// others name, so marks put back in any order come back in their order. A restored mark's
// three lines leave the file.
#pragma once

#include "tools/scroll/wall_marks.h"

#include "scrawlix/machine/dos.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace wall_tool {

inline constexpr const char* RemovedName = "SKRIBO.DEL";

struct Removed {
    scroll::Mark mark;
    std::string when; // "2026-12-25 18:30:05 UTC"
    long uid = -1;
    uint64_t after = 0, before = 0;
    int64_t start = 0, end = 0; // its three lines in the file
};

// The record's three lines.
std::string record_text(const Removed& r);
std::string removed_record(const scroll::Mark& mark, std::time_t when, long uid, uint64_t after,
                           uint64_t before);
// The records of SKRIBO.DEL in their order; lines that are no record are passed over.
std::vector<Removed> read_removed(hw::DosFile& file);

// Where a removed mark goes back: the offset in the wall to insert its bytes at. `marks` are the
// wall's marks; `removed` every record of SKRIBO.DEL. It goes right after the newest mark
// that was before it (or, when that one has been removed too, where that one's own neighbour
// before it is, and so on), else right before the oldest that was after it (likewise), else
// first in the run: the marks before it have left the wall for the archive, so it is older
// than every mark left.
int64_t place_of(const Removed& r, const std::vector<scroll::Mark>& marks,
                 const std::vector<scroll::MarkSpan>& spans, int64_t run_start,
                 const std::vector<Removed>& removed);

} // namespace wall_tool
