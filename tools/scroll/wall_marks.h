// How the wall's marks are found in its file, for the sample SCROLL and scrawlix-wall alike.
//
// The wall's text is every byte up to the first end-of-file mark (26) among the last 128 bytes,
// or the whole file; what follows the text is kept as it is. The text is lines, each ended by
// CR LF. A mark is two lines whose second, the signature line, begins with "-", and neither of
// which holds a CR or LF of its own; a line of two or more dashes and nothing else is a rule,
// not a signature. Marks are counted from the end of the text, where the door appends them,
// pair by pair, for as long as the pairs are marks; everything before that run is the head
// (the wall's own art) and is never changed. A text whose last line has no CR LF is not read
// at all.
#pragma once

#include "scrawlix/machine/dos.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scroll {

// The door looks for the end-of-file mark only this far from the end of the wall.
constexpr int64_t EofWindow = 128;
// Walls are read and copied in blocks of this size, so a wall of any size takes bounded memory
// beyond the list of its marks.
constexpr int64_t BlockSize = 64 * 1024;

// n bytes from `pos` on; fewer, which only a writer that ignores the lock can cause, raise 62.
std::string read_at(hw::DosFile& file, int64_t pos, size_t n);

struct MarkSpan {
    int64_t start;     // the mark line's first byte
    int64_t signature; // the signature line's first byte, its "-"
    int64_t end;       // just past the signature line's CR LF
};

struct WallLayout {
    int64_t length = 0;    // the file's length
    int64_t text_end = 0;  // the first end-of-file mark among the last 128 bytes, else the length
    bool parsed = true;    // false: the text does not end with a line end, and no mark is read
    int64_t run_start = 0; // where the run of marks begins; the head is all before it
    std::vector<MarkSpan> marks; // the run, oldest first
};

// Reads the wall from its end towards its start, one block in memory at a time.
WallLayout read_layout(hw::DosFile& wall);

struct Mark {
    std::string text;   // the mark line, without its line end
    std::string signer; // the signature line without its "-" and line end
    std::string bytes;  // both lines as they stand in the file, line ends and all
};
Mark read_mark(hw::DosFile& file, const MarkSpan& span);
// A mark as it is written: the text, CR LF, "-", the signer, CR LF.
std::string mark_bytes(const std::string& text, const std::string& signer);

} // namespace scroll
