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

// The screen's rows of cells: cells[r] is row r, an array of ScreenCols cells, and cells[r][c]
// its cell in column c. The rows are kept in an order of their own, so that scrolling whole
// rows moves no cells; what can be seen (the rows in their order, iteration, ==) is as of a
// plain array of rows.
class ScreenCells {
public:
    using Row = Cell[ScreenCols];
    Row& operator[](int r) { return store_[order_[r]]; }
    const Row& operator[](int r) const { return store_[order_[r]]; }
    // Rows top to bottom: the first `lines` of them move to the bottom, as they are, and the
    // others move up.
    void rotate_up(int top, int bottom, int lines);
    bool operator==(const ScreenCells& o) const;

    template <class Cells, class R>
    class Iterator {
    public:
        Iterator(Cells* cells, int r) : cells_(cells), r_(r) {}
        R& operator*() const { return (*cells_)[r_]; }
        Iterator& operator++() {
            ++r_;
            return *this;
        }
        bool operator==(const Iterator& o) const { return r_ == o.r_; }

    private:
        Cells* cells_;
        int r_;
    };
    Iterator<ScreenCells, Row> begin() { return {this, 0}; }
    Iterator<ScreenCells, Row> end() { return {this, ScreenRows}; }
    Iterator<const ScreenCells, const Row> begin() const { return {this, 0}; }
    Iterator<const ScreenCells, const Row> end() const { return {this, ScreenRows}; }

private:
    Row store_[ScreenRows];
    uint8_t order_[ScreenRows] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    static_assert(ScreenRows == 25);
};

struct ScreenModel {
    ScreenCells cells;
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
