// The sample SCROLL's wall parser and trimmer (tools/scroll/wall_trim) on a wall of the
// scripted machine's files.
//
// Input: the first byte, (int8) byte % 6, is how many marks to keep (0 and below count as 1);
// the rest, expanded (fuzz::expand: 0xFE c s repeats the last s bytes c + 1 more times), is
// the wall, so walls past the trimmer's 64 KiB blocks come up too.
//
// Checked against an independent reading of the wall (its text up to the first Ctrl-Z among
// the last 128 bytes, CR LF lines, marks as pairs of a clean line and a signature line counted
// from the end): the result says what was found, and the file is then exactly as it was (a
// text without a last line end, a run of no more marks than are kept) or exactly the header,
// the newest marks kept and whatever followed the text: the header is kept and only whole
// marks are taken off, the oldest first. What was taken off is the archive SKRIBO.OLD, made
// afresh for each input, byte for byte, and the rewrite leaves nothing else behind in the
// directory.
#include "support/fuzz_support.h"
#include "support/harness.h"
#include "support/scratch.h"

#include "tools/scroll/wall_trim.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Line {
    size_t start, size;
    bool clean;
};

struct Reading {
    scroll::Trim what = scroll::Trim::WithinBound;
    int64_t marks = 0;
    std::string after;   // the wall as it is to be afterwards
    std::string dropped; // what goes to the archive
};

Reading read_wall(const std::string& wall, int64_t keep) {
    Reading r{scroll::Trim::WithinBound, 0, wall, {}};
    const size_t window = wall.size() > 128 ? wall.size() - 128 : 0;
    const size_t eof = wall.find('\x1a', window);
    const size_t text_end = eof == std::string::npos ? wall.size() : eof;
    if (text_end == 0) return r;
    if (text_end < 2 || wall.compare(text_end - 2, 2, "\r\n") != 0) {
        r.what = scroll::Trim::Unparsed;
        return r;
    }
    std::vector<Line> lines;
    for (size_t at = 0; at < text_end;) {
        const size_t end = wall.find("\r\n", at);
        const std::string line = wall.substr(at, end - at);
        lines.push_back({at, end - at, line.find_first_of("\r\n") == std::string::npos});
        at = end + 2;
    }
    auto signature = [&](const Line& l) {
        if (!l.clean || l.size == 0 || wall[l.start] != '-') return false;
        return l.size == 1 || wall.find_first_not_of('-', l.start) < l.start + l.size;
    };
    // Marks from the end, pair by pair; mark_start[i] is where the (i+1)-th newest begins.
    std::vector<size_t> mark_start;
    for (size_t i = lines.size(); i >= 2 && signature(lines[i - 1]) && lines[i - 2].clean; i -= 2)
        mark_start.push_back(lines[i - 2].start);
    r.marks = static_cast<int64_t>(mark_start.size());
    if (r.marks <= keep) return r;
    r.what = scroll::Trim::Trimmed;
    const size_t run_start = mark_start.back();
    const size_t keep_from = mark_start[static_cast<size_t>(keep) - 1];
    r.after = wall.substr(0, run_start) + wall.substr(keep_from);
    r.dropped = wall.substr(run_start, keep_from - run_start);
    return r;
}

const char* name(scroll::Trim t) {
    switch (t) {
    case scroll::Trim::NoWall:
        return "NoWall";
    case scroll::Trim::Unparsed:
        return "Unparsed";
    case scroll::Trim::WithinBound:
        return "WithinBound";
    case scroll::Trim::Trimmed:
        return "Trimmed";
    }
    return "?";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Scratch scratch;
    if (size == 0) return 0;
    const int64_t keep = static_cast<int8_t>(data[0]) % 6;
    const std::string wall = fuzz::expand(data + 1, size - 1, size_t{320} << 10);
    scratch.dir.remove("SKRIBO.OLD");
    scratch.dir.write("SKRIBO.ASC", wall);
    hw::install(scratch.machine.services());

    const Reading want = read_wall(wall, std::max<int64_t>(keep, 1));
    scroll::TrimResult got;
    const int number = harness::raised([&] { got = scroll::trim_wall("SKRIBO.ASC", keep); });
    FUZZ_REQUIRE(number == 0, "the trimmer raised error " + std::to_string(number));
    FUZZ_REQUIRE(got.what == want.what, std::string("the trimmer says ") + name(got.what) +
                                            ", the wall is " + name(want.what));
    if (want.what != scroll::Trim::Unparsed) {
        FUZZ_REQUIRE(got.marks == want.marks,
                     std::to_string(got.marks) + " marks counted of " + std::to_string(want.marks));
        const int64_t dropped =
            want.what == scroll::Trim::Trimmed ? want.marks - std::max<int64_t>(keep, 1) : 0;
        FUZZ_REQUIRE(got.dropped == dropped, std::to_string(got.dropped) + " marks dropped, not " +
                                                 std::to_string(dropped));
    }
    const std::string after = scratch.dir.read("SKRIBO.ASC");
    FUZZ_REQUIRE(after == want.after, "the wall afterwards: " + fuzz::shown(after) +
                                          "\nexpected: " + fuzz::shown(want.after));
    FUZZ_REQUIRE(scratch.dir.exists("SKRIBO.OLD") == (want.what == scroll::Trim::Trimmed),
                 "an archive where nothing was taken off, or none where marks were");
    FUZZ_REQUIRE(scratch.dir.read("SKRIBO.OLD") == want.dropped,
                 "the archive: " + fuzz::shown(scratch.dir.read("SKRIBO.OLD")) +
                     "\nexpected: " + fuzz::shown(want.dropped));
    size_t names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.dir.path())) {
        (void)entry;
        ++names;
    }
    FUZZ_REQUIRE(names == (want.what == scroll::Trim::Trimmed ? 2u : 1u),
                 "the rewrite left files behind in the directory");
    hw::install(hw::Machine{});
    return 0;
}
