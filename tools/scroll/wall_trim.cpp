#include "tools/scroll/wall_trim.h"

#include "tools/scroll/wall_marks.h"
#include "tools/scroll/wall_rewrite.h"

#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

#include <algorithm>

namespace scroll {

namespace {

constexpr const char* ArchiveName = "SKRIBO.OLD";

} // namespace

TrimResult trim_wall(const std::string& wall_name, int64_t keep) {
    keep = std::max<int64_t>(keep, 1);
    HeldWall wall;
    if (const int e = HeldWall::open(wall_name, wall)) {
        if (e == hw::err::FileNotFound) return {Trim::NoWall, 0, 0, {}};
        hw::raise_error(e);
    }
    const WallLayout layout = read_layout(wall.file());
    if (!layout.parsed) return {Trim::Unparsed, 0, 0, {}};
    TrimResult result{Trim::WithinBound, int64_t(layout.marks.size()), 0, {}};
    if (result.marks <= keep) return result;

    const int64_t run_start = layout.run_start;
    const int64_t keep_from = layout.marks[size_t(result.marks - keep)].start;
    // The oldest marks go to the end of the archive, whole and in their order; an archive
    // whose last line has no line end gets one first, so the first mark stays a line of its
    // own.
    Side archive = wall.open_side(ArchiveName);
    hw::DosFile& from = wall.file();
    archive.append = [&](hw::DosFile& to, int64_t length) {
        const bool line_open = length > 0 && read_at(to, length - 1, 1) != "\n";
        to.seek(length);
        if (line_open) to.write("\r\n", 2);
        for (int64_t at = run_start; at < keep_from; at += BlockSize) {
            const std::string block =
                read_at(from, at, size_t(std::min(BlockSize, keep_from - at)));
            to.write(block.data(), block.size());
        }
    };
    result.archive = archive.path;
    // The kept marks and whatever follows the text come right after the head.
    wall.replace({Piece::old(0, run_start), Piece::old(keep_from, layout.length)}, &archive);
    result.what = Trim::Trimmed;
    result.dropped = result.marks - keep;
    return result;
}

} // namespace scroll
