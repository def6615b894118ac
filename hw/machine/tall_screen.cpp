#include "hw/machine/tall_screen.h"

#include <algorithm>

namespace hw {

TallScreen::TallScreen() {
    add_rows(1);
}

void TallScreen::add_rows(int n) {
    n = std::min(n, MaxRows - rows_);
    if (n <= 0) return;
    cells_.resize(cells_.size() + size_t(n) * ScreenCols, Cell{});
    rows_ += n;
}

void TallScreen::set_cursor(int r, int c) {
    r = std::clamp(r, 0, std::min(MaxRows - 1, written_ + ScreenRows));
    if (r >= rows_) add_rows(r + 1 - rows_);
    row = r;
    col = std::clamp(c, 0, ScreenCols - 1);
}

void TallScreen::grow() {
    if (rows_ < MaxRows) {
        add_rows(1);
        row = rows_ - 1;
        return;
    }
    // At the limit the top row goes; the cells are moved down only once a quarter of the
    // limit has gone, so a long wall costs no more than a row's copy per line feed.
    ++top_;
    ++dropped_;
    written_ = std::max(written_ - 1, -1);
    cells_.resize(cells_.size() + ScreenCols, Cell{});
    if (top_ >= MaxRows / 4) {
        cells_.erase(cells_.begin(), cells_.begin() + std::ptrdiff_t(top_) * ScreenCols);
        top_ = 0;
    }
    row = rows_ - 1;
}

void TallScreen::clear(uint8_t attr) {
    std::fill(cells_.begin() + std::ptrdiff_t(top_) * ScreenCols, cells_.end(), Cell{' ', attr});
}

} // namespace hw
