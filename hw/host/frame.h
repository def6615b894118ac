// One frame of the local screen as the renderer draws it, and the pure differ that turns one
// frame into the next as bytes for an ANSI/UTF-8 terminal.
#pragma once

#include "hw/machine/screen.h"

#include <string>

namespace hw {

struct Frame {
    Cell cells[ScreenRows][ScreenCols];
    int row = 0, col = 0; // cursor, from 0
    bool cursor_visible = true;
    bool operator==(const Frame&) const = default;
};

Frame capture_frame(const ScreenModel& screen);

// The bytes that turn `previous` into `next` on the terminal: only changed cells are
// written, CP437 glyphs as UTF-8, attributes as the 16 PC colours, then the cursor's position
// and visibility. With no previous frame the whole screen is drawn from row 1, column 1.
std::string diff_frames(const Frame* previous, const Frame& next);

// The Unicode character for a code page 437 glyph (0-255; 0 shows as a blank).
char32_t cp437_to_unicode(uint8_t glyph);
// The code page 437 byte for a Unicode character, or -1 when it has none.
int unicode_to_cp437(char32_t ch);
// Appends the UTF-8 bytes of a Unicode character.
void put_utf8(std::string& out, char32_t ch);

} // namespace hw
