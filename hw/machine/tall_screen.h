// A text screen 80 columns wide that grows downward instead of scrolling: the wall as one
// picture, as tall as its bytes need, for the tools that show it elsewhere (a web page). The
// ANSI driver works on it as on the door's screen (AnsiDriver<TallScreen>); only what happens
// below the last row and at a clear screen differs. Rows and columns count from 0.
//
// Its height follows from the bytes: a line feed on the last row adds a row, and a cursor
// moved down stops one screen (25 rows) below the lowest row written so far, as a screen holds
// it at its foot; so a few bytes of cursor moves cannot make it tall.
#pragma once

#include "hw/machine/screen.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hw {

class TallScreen {
public:
    // The most rows it grows to; past that its top row goes at every line feed, as a screen of
    // that height scrolls.
    static constexpr int MaxRows = 100000;

    TallScreen();

    int row = 0;
    int col = 0;

    int rows() const { return rows_; }
    // Rows dropped at the top so far, at the limit.
    long long dropped() const { return dropped_; }
    // A row handed out for writing counts as written.
    Cell* row_cells(int r) {
        written_ = std::max(written_, r);
        return cells_.data() + std::size_t(top_ + r) * ScreenCols;
    }
    const Cell* row_cells(int r) const {
        return cells_.data() + std::size_t(top_ + r) * ScreenCols;
    }

    // The cursor there, the screen grown to hold row r; positions outside are clamped, a row
    // below the lowest row written to that row plus a screen.
    void set_cursor(int r, int c);
    // A line feed on the last row: a blank row more below it, the cursor on it.
    void grow();
    // Every cell a blank in `attr`; the height stays.
    void clear(uint8_t attr);

private:
    std::vector<Cell> cells_;
    int top_ = 0; // rows dropped at the top, not yet taken out of cells_
    int rows_ = 0;
    int written_ = -1; // the lowest row written (-1: none yet)
    long long dropped_ = 0;
    void add_rows(int n);
};

} // namespace hw
