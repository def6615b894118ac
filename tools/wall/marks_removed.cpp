#include "tools/wall/marks_removed.h"

#include "tools/wall/marks_text.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>

namespace wall_tool {

std::string record_text(const Removed& r) {
    char head[160];
    std::snprintf(head, sizeof head,
                  "; removed %s by uid %ld; after %016" PRIx64 "; before %016" PRIx64 "\r\n",
                  r.when.c_str(), r.uid, r.after, r.before);
    return head + r.mark.bytes;
}

std::string removed_record(const scroll::Mark& mark, std::time_t when, long uid, uint64_t after,
                           uint64_t before) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char at[40];
    std::snprintf(at, sizeof at, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    Removed r;
    r.mark = mark;
    r.when = at;
    r.uid = uid;
    r.after = after;
    r.before = before;
    return record_text(r);
}

namespace {

bool parse_head(const std::string& line, Removed& r) {
    int y, mo, d, h, mi, s;
    long uid;
    uint64_t after, before;
    int used = 0;
    if (std::sscanf(line.c_str(),
                    "; removed %4d-%2d-%2d %2d:%2d:%2d UTC by uid %ld; after %16" SCNx64
                    "; before %16" SCNx64 "%n",
                    &y, &mo, &d, &h, &mi, &s, &uid, &after, &before, &used) != 9 ||
        size_t(used) != line.size())
        return false;
    char when[40];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d UTC", y, mo, d, h, mi, s);
    r.when = when;
    r.uid = uid;
    r.after = after;
    r.before = before;
    return true;
}

bool clean(const std::string& line) {
    return line.find_first_of("\r\n") == std::string::npos;
}

} // namespace

std::vector<Removed> read_removed(hw::DosFile& file) {
    std::vector<Removed> records;
    file.seek(0);
    LineReader lines(file);
    std::string line;
    int64_t start = 0, end = 0;
    // The lines of a record being read: 0 none yet, 1 its head, 2 its text.
    int have = 0;
    Removed r;
    while (lines.next(line, start, end)) {
        if (have == 2 && clean(line) && !line.empty() && line[0] == '-' &&
            line.size() + 2 == size_t(end - start)) {
            r.mark.signer = line.substr(1);
            r.mark.bytes = scroll::mark_bytes(r.mark.text, r.mark.signer);
            r.end = end;
            records.push_back(r);
            have = 0;
            continue;
        }
        if (have == 1 && clean(line) && line.size() + 2 == size_t(end - start)) {
            r.mark.text = line;
            have = 2;
            continue;
        }
        have = 0;
        r = Removed{};
        if (parse_head(line, r)) {
            r.start = start;
            have = 1;
        }
    }
    return records;
}

int64_t place_of(const Removed& r, const std::vector<scroll::Mark>& marks,
                 const std::vector<scroll::MarkSpan>& spans, int64_t run_start,
                 const std::vector<Removed>& removed) {
    std::multimap<uint64_t, size_t> on_wall;
    for (size_t i = 0; i < marks.size(); ++i) on_wall.emplace(mark_hash(marks[i].bytes), i);
    std::map<uint64_t, const Removed*> by_hash;
    for (const Removed& other : removed) by_hash.emplace(mark_hash(other.mark.bytes), &other);

    // Its neighbour on one side, or that one's own neighbour on the same side when it has been
    // removed too, for as long as the chain goes; each record is looked at once.
    auto walk = [&](uint64_t first, bool before_it) -> int64_t {
        std::set<uint64_t> seen;
        for (uint64_t h = first; h != 0 && seen.insert(h).second;) {
            const auto range = on_wall.equal_range(h);
            if (range.first != range.second) {
                if (!before_it) return spans[range.first->second].start; // the oldest
                // Of several copies of a repeated mark, the newest that the mark's other
                // neighbour follows, when it stood right between the two; else the newest.
                for (auto it = range.second; h == r.after && it != range.first;) {
                    const size_t i = (--it)->second;
                    if (i + 1 < marks.size() && mark_hash(marks[i + 1].bytes) == r.before)
                        return spans[i].end;
                }
                return spans[std::prev(range.second)->second].end;
            }
            const auto it = by_hash.find(h);
            if (it == by_hash.end()) break;
            h = before_it ? it->second->after : it->second->before;
        }
        return -1;
    };
    if (const int64_t at = walk(r.after, true); at >= 0) return at;
    if (const int64_t at = walk(r.before, false); at >= 0) return at;
    return run_start;
}

} // namespace wall_tool
