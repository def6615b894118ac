#include "hw/machine/screen.h"

#include <algorithm>

namespace hw {

void ScreenModel::scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) {
    // Corners past the edge are pulled onto the screen, as the BIOS does for the right and
    // bottom edge; an upside-down rectangle is left alone.
    top = std::clamp(top, 0, ScreenRows - 1);
    bottom = std::clamp(bottom, 0, ScreenRows - 1);
    left = std::clamp(left, 0, ScreenCols - 1);
    right = std::clamp(right, 0, ScreenCols - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;
    const int width = right - left + 1;
    const Cell blank{' ', attr};
    if (width == ScreenCols) {
        // Whole rows: the rows that stay only change places, and the new ones are filled a
        // whole row at a time.
        if (lines < height) cells.rotate_up(top, bottom, lines);
        for (int r = bottom - lines + 1; r <= bottom; ++r) std::fill_n(cells[r], ScreenCols, blank);
        return;
    }
    for (int r = top; r + lines <= bottom; ++r)
        std::copy_n(&cells[r + lines][left], width, &cells[r][left]);
    for (int r = bottom - lines + 1; r <= bottom; ++r) std::fill_n(&cells[r][left], width, blank);
}

void ScreenCells::rotate_up(int top, int bottom, int lines) {
    std::rotate(order_ + top, order_ + top + lines, order_ + bottom + 1);
}

bool ScreenCells::operator==(const ScreenCells& o) const {
    for (int r = 0; r < ScreenRows; ++r)
        if (!std::equal((*this)[r], (*this)[r] + ScreenCols, o[r])) return false;
    return true;
}

void ScreenModel::set_cursor(int r, int c) {
    row = std::clamp(r, 0, ScreenRows - 1);
    col = std::clamp(c, 0, ScreenCols - 1);
}

void ScreenModel::write_glyph(uint8_t glyph) {
    set_cursor(row, col); // the fields are public; never index with a stray cursor
    cells[row][col].glyph = glyph;
}

void ScreenModel::row_text(int r, char out[ScreenCols + 1]) const {
    r = std::clamp(r, 0, ScreenRows - 1);
    for (int c = 0; c < ScreenCols; ++c) {
        const uint8_t g = cells[r][c].glyph;
        out[c] = g == 0 ? ' ' : static_cast<char>(g); // a NUL glyph would end the string
    }
    out[ScreenCols] = '\0';
}

} // namespace hw
