// The PC's text screen as the door sees it: 80 columns by 25 rows of glyph and attribute
// cells, one cursor and its shape. The BIOS video operations the door uses work on this model.
// Rows and columns here count from 0, as the BIOS counts them.
#pragma once

#include <cstdint>

namespace hw {

constexpr int ScreenRows = 25;
constexpr int ScreenCols = 80;
constexpr uint8_t BlankAttr = 0x07;       // light grey on black
constexpr uint16_t CursorHidden = 0x2000; // start line with bit 5 set: no cursor
constexpr uint16_t CursorUnderline = 0x0607;

struct Cell {
    uint8_t glyph = ' ';
    uint8_t attr = BlankAttr;
    bool operator==(const Cell&) const = default;
};

struct ScreenModel {
    Cell cells[ScreenRows][ScreenCols];
    int row = 0;
    int col = 0;
    uint16_t cursor_shape = CursorUnderline;
    uint8_t video_mode = 3; // 80x25 colour text

    // BIOS 10h/06h: scroll the rectangle up by `lines` (0 blanks it), new cells in `attr`.
    void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr);
    // BIOS 10h/02h; positions outside the screen are clamped onto it.
    void set_cursor(int r, int c);
    // BIOS 10h/0Ah with a count of 1: the glyph at the cursor, the cell's attribute kept,
    // the cursor not moved.
    void write_glyph(uint8_t glyph);
    bool cursor_visible() const { return (cursor_shape & 0x2000) == 0; }

    // Row r as text of its glyphs (r from 0), for tests and tools.
    void row_text(int r, char out[ScreenCols + 1]) const;
};

} // namespace hw
