// The marks of a wall as scrawlix-wall reads and shows them: the wall's own marks (the run
// after its head, as the sample SCROLL reads it), the archive's and the removed ones, in UTF-8
// for the sysop's terminal with every control byte made visible.
#pragma once

#include "tools/scroll/wall_marks.h"

#include "scrawlix/machine/dos.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wall_tool {

// Code page 437 bytes as UTF-8 for a terminal: the glyphs 128-255 as their characters, every
// control byte (0-31, 127) as ^ and a letter (ESC as ^[), so no escape sequence from a wall
// reaches the terminal; the rest as it is.
std::string shown(const std::string& cp437);
// How many columns `shown` text takes: one a character.
size_t columns(const std::string& utf8);

// Equal, or `part` found in `text`, without regard to ASCII case.
bool same_ignoring_case(const std::string& a, const std::string& b);
bool contains_ignoring_case(const std::string& text, const std::string& part);

// A mark's identity for finding its place again: FNV-1a of its bytes, never 0 (0 is "none").
uint64_t mark_hash(const std::string& bytes);

// The lines of a file ended by CR LF, read forward one block at a time; a last line without
// its line end is given as well.
class LineReader {
public:
    explicit LineReader(hw::DosFile& file) : file_(file) {}
    // The next line without its CR LF, and where it begins and where the next one does. False
    // at the end.
    bool next(std::string& line, int64_t& start, int64_t& end);

private:
    bool fill();
    hw::DosFile& file_;
    std::string buf_;
    size_t pos_ = 0;
    int64_t offset_ = 0; // of buf_[0] in the file
    bool eof_ = false;
};

// The marks of a file that holds whole marks one after another (the archive SKRIBO.OLD): each
// clean line followed by a signature line; other lines are passed over.
std::vector<scroll::Mark> archive_marks(hw::DosFile& file);

// One line of the listing: number, signer and text, as `shown`.
std::string listing_line(const std::string& number, const scroll::Mark& mark, size_t signer_width);

} // namespace wall_tool
