#include "tools/wall/marks_edit.h"

#include "tools/wall/marks_removed.h"
#include "tools/wall/marks_text.h"

#include "tools/scroll/wall_rewrite.h"

#include "scrawlix/machine/ending.h"

#include <algorithm>

namespace wall_tool {

namespace {

void refuse_unparsed(const scroll::WallLayout& layout, const std::string& wall_name) {
    if (!layout.parsed)
        throw Refused("the last line of " + shown(wall_name) +
                      " has no line end, so its marks cannot be told apart");
}

std::vector<scroll::Mark> marks_of(hw::DosFile& wall, const scroll::WallLayout& layout) {
    std::vector<scroll::Mark> marks;
    marks.reserve(layout.marks.size());
    for (const scroll::MarkSpan& span : layout.marks)
        marks.push_back(scroll::read_mark(wall, span));
    return marks;
}

struct Link {
    uint64_t self, after, before;
};

// From a mark, the removed marks that followed it, one after another: the last of them (the
// mark itself when none did). 0 stands for the start of the wall.
uint64_t last_removed_after(const std::vector<Link>& links, uint64_t from) {
    std::set<uint64_t> seen{from};
    for (uint64_t at = from;;) {
        const auto next = std::find_if(links.begin(), links.end(), [&](const Link& l) {
            return l.after == at && seen.count(l.self) == 0;
        });
        if (next == links.end()) return at;
        at = next->self;
        seen.insert(at);
    }
}

// The same backwards from a mark on the wall: the first of the removed marks before it.
uint64_t first_removed_before(const std::vector<Link>& links, uint64_t from) {
    std::set<uint64_t> seen{from};
    for (uint64_t at = from;;) {
        const auto next = std::find_if(links.begin(), links.end(), [&](const Link& l) {
            return l.before == at && seen.count(l.self) == 0;
        });
        if (next == links.end()) return at;
        at = next->self;
        seen.insert(at);
    }
}

scroll::HeldWall hold(const std::string& wall_name) {
    scroll::HeldWall held;
    if (const int e = scroll::HeldWall::open(wall_name, held)) hw::raise_error(e);
    return held;
}

} // namespace

std::vector<scroll::Mark> wall_marks(const std::string& wall_name) {
    hw::DosFile wall(wall_name, hw::DosFile::ReadOnly);
    const scroll::WallLayout layout = scroll::read_layout(wall);
    refuse_unparsed(layout, wall_name);
    return marks_of(wall, layout);
}

Removal
remove_marks(const std::string& wall_name,
             const std::function<std::set<size_t>(const std::vector<scroll::Mark>&)>& choose,
             std::time_t now, long uid) {
    scroll::HeldWall held = hold(wall_name);
    const scroll::WallLayout layout = scroll::read_layout(held.file());
    refuse_unparsed(layout, wall_name);
    const std::vector<scroll::Mark> marks = marks_of(held.file(), layout);
    const std::set<size_t> chosen = choose(marks);
    Removal result;
    if (chosen.empty()) return result;

    scroll::Side removed = held.open_side(RemovedName);
    // Each mark's neighbours in time: the marks right before and after it on the wall, or the
    // removed ones that stood between them and it. The marks are taken off one after another,
    // in their order.
    std::vector<Link> links;
    for (const Removed& r : read_removed(removed.file))
        links.push_back({mark_hash(r.mark.bytes), r.after, r.before});
    std::string records;
    for (const size_t i : chosen) {
        uint64_t wall_before = 0;
        for (size_t j = i; j-- > 0;)
            if (chosen.count(j) == 0) {
                wall_before = mark_hash(marks[j].bytes);
                break;
            }
        const uint64_t wall_after = i + 1 < marks.size() ? mark_hash(marks[i + 1].bytes) : 0;
        const Link link{mark_hash(marks[i].bytes), last_removed_after(links, wall_before),
                        wall_after == 0 ? 0 : first_removed_before(links, wall_after)};
        links.push_back(link);
        records += removed_record(marks[i], now, uid, link.after, link.before);
        result.removed.emplace_back(int64_t(i) + 1, marks[i]);
    }
    removed.append = [&](hw::DosFile& to, int64_t length) {
        const bool line_open = length > 0 && scroll::read_at(to, length - 1, 1) != "\n";
        to.seek(length);
        if (line_open) to.write("\r\n", 2);
        to.write(records.data(), records.size());
    };
    std::vector<scroll::Piece> pieces;
    int64_t kept_from = 0;
    for (const size_t i : chosen) {
        pieces.push_back(scroll::Piece::old(kept_from, layout.marks[i].start));
        kept_from = layout.marks[i].end;
    }
    pieces.push_back(scroll::Piece::old(kept_from, layout.length));
    held.replace(pieces, &removed);
    result.kept_in = removed.path;
    return result;
}

Restoral restore_removed(const std::string& wall_name, int64_t n) {
    scroll::HeldWall held = hold(wall_name);
    const scroll::WallLayout layout = scroll::read_layout(held.file());
    refuse_unparsed(layout, wall_name);
    const std::vector<scroll::Mark> marks = marks_of(held.file(), layout);
    scroll::Side removed;
    try {
        removed = held.open_side(RemovedName, false);
    } catch (const hw::DosError& e) {
        if (e.number != hw::err::FileNotFound) throw;
        throw Refused("no mark has been removed from " + shown(wall_name));
    }
    const std::vector<Removed> records = read_removed(removed.file);
    if (n < 1 || n > int64_t(records.size()))
        throw Refused(shown(removed.path) + " holds " + std::to_string(records.size()) +
                      " removed mark(s), no r" + std::to_string(n));
    const Removed& r = records[size_t(n - 1)];
    const int64_t at = place_of(r, marks, layout.marks, layout.run_start, records);
    removed.replace = true;
    removed.pieces = {scroll::Piece::old(0, r.start),
                      scroll::Piece::old(r.end, removed.file.length())};
    held.replace({scroll::Piece::old(0, at), scroll::Piece::text(r.mark.bytes),
                  scroll::Piece::old(at, layout.length)},
                 &removed);
    Restoral result{1, r.mark};
    for (const scroll::MarkSpan& span : layout.marks)
        if (span.end <= at) ++result.number;
    return result;
}

} // namespace wall_tool
