#include "hw/machine/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hw::Cell;
using hw::ScreenCols;
using hw::ScreenModel;
using hw::ScreenRows;

// Every cell gets a glyph naming its row ('A' + row) and an attribute naming its column, so
// a moved or stray cell shows where it came from.
void fill_marked(ScreenModel& s) {
    for (int r = 0; r < ScreenRows; ++r)
        for (int c = 0; c < ScreenCols; ++c)
            s.cells[r][c] = Cell{static_cast<uint8_t>('A' + r), static_cast<uint8_t>(c)};
}

struct ScrollCase {
    const char* name;
    int top, left, bottom, right, lines;
    // The row whose content a cell in the rectangle holds afterwards; -1 when blanked.
    int (*source)(int r, int top, int bottom, int lines);
};

int shifted(int r, int, int bottom, int lines) {
    return r + lines <= bottom ? r + lines : -1;
}
int blanked(int, int, int, int) {
    return -1;
}

TEST(ScreenModel, ScrollUpMovesOnlyTheRectangle) {
    const ScrollCase cases[] = {
        {"one line, window", 0, 0, 22, 79, 1, shifted},
        {"three lines, inner box", 5, 10, 12, 40, 3, shifted},
        {"single cell", 7, 7, 7, 7, 1, blanked},
        {"zero lines blanks", 2, 3, 9, 60, 0, blanked},
        {"more lines than rows blanks", 2, 3, 9, 60, 50, blanked},
        {"whole screen", 0, 0, 24, 79, 2, shifted},
        // Whole rows move in one copy; the rows around them stay.
        {"three lines, whole rows in the middle", 4, 0, 15, 79, 3, shifted},
        {"whole rows blanked", 4, 0, 15, 79, 0, blanked},
        {"as many lines as whole rows", 4, 0, 15, 79, 12, blanked},
        {"the last row alone", 24, 0, 24, 79, 1, blanked},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScreenModel s;
        fill_marked(s);
        s.scroll_up(k.top, k.left, k.bottom, k.right, k.lines, 0x1E);
        for (int r = 0; r < ScreenRows; ++r)
            for (int c = 0; c < ScreenCols; ++c) {
                const bool inside = r >= k.top && r <= k.bottom && c >= k.left && c <= k.right;
                Cell want{static_cast<uint8_t>('A' + r), static_cast<uint8_t>(c)};
                if (inside) {
                    const int from = k.source(r, k.top, k.bottom, k.lines);
                    want = from < 0
                               ? Cell{' ', 0x1E}
                               : Cell{static_cast<uint8_t>('A' + from), static_cast<uint8_t>(c)};
                }
                ASSERT_EQ(s.cells[r][c], want) << "row " << r << " col " << c;
            }
    }
}

TEST(ScreenModel, ScrollUpClampsCornersOffTheScreen) {
    ScreenModel s;
    fill_marked(s);
    s.scroll_up(20, 70, 40, 200, 0, 0x70);
    EXPECT_EQ(s.cells[24][79], (Cell{' ', 0x70}));
    EXPECT_EQ(s.cells[20][70], (Cell{' ', 0x70}));
    EXPECT_EQ(s.cells[19][79].glyph, 'A' + 19);
    // An upside-down rectangle changes nothing.
    ScreenModel t;
    fill_marked(t);
    t.scroll_up(10, 0, 5, 79, 1, 0x70);
    EXPECT_EQ(t.cells[7][0].glyph, 'A' + 7);
}

TEST(ScreenModel, SetCursorClampsOntoTheScreen) {
    const struct {
        int r, c, want_r, want_c;
    } cases[] = {{3, 4, 3, 4}, {-1, -5, 0, 0}, {25, 80, 24, 79}, {1000, 10, 24, 10}};
    for (const auto& k : cases) {
        ScreenModel s;
        s.set_cursor(k.r, k.c);
        EXPECT_EQ(s.row, k.want_r);
        EXPECT_EQ(s.col, k.want_c);
    }
}

TEST(ScreenModel, WriteGlyphKeepsAttributeAndCursor) {
    ScreenModel s;
    s.cells[2][5].attr = 0x4F;
    s.set_cursor(2, 5);
    s.write_glyph(219);
    EXPECT_EQ(s.cells[2][5], (Cell{219, 0x4F}));
    EXPECT_EQ(s.row, 2);
    EXPECT_EQ(s.col, 5);
}

TEST(ScreenModel, RowTextShowsNulAsBlank) {
    ScreenModel s;
    s.cells[1][0].glyph = 'h';
    s.cells[1][1].glyph = 0;
    s.cells[1][2].glyph = 'i';
    char text[ScreenCols + 1];
    s.row_text(1, text);
    EXPECT_EQ(std::string(text), "h i" + std::string(77, ' '));
}

} // namespace

// Scrolls of whole rows only change the rows' places: after any mix of them with scrolls of
// narrower rectangles and writes, every row reads as on a plain array of rows scrolled by
// copying, and so does a copy of the model.
TEST(ScreenModel, ManyScrollsSameAsCopyingTheCells) {
    ScreenModel m;
    Cell plain[ScreenRows][ScreenCols];
    auto same = [&](const ScreenModel& s) {
        for (int r = 0; r < ScreenRows; ++r)
            for (int c = 0; c < ScreenCols; ++c)
                if (!(s.cells[r][c] == plain[r][c])) return false;
        return true;
    };
    uint32_t x = 77;
    auto next = [&x](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return int((x >> 8) % n);
    };
    for (int step = 0; step < 5000; ++step) {
        // A mark in every row, so that each row's place shows.
        const int r = next(ScreenRows), c = next(ScreenCols);
        const Cell mark{static_cast<uint8_t>('A' + step % 26), static_cast<uint8_t>(step)};
        m.cells[r][c] = mark;
        plain[r][c] = mark;
        const int top = next(ScreenRows), bottom = next(ScreenRows);
        const bool whole = next(3) != 0;
        const int left = whole ? 0 : next(ScreenCols), right = whole ? 79 : next(ScreenCols);
        const int lines = next(4);
        const uint8_t attr = static_cast<uint8_t>(next(256));
        m.scroll_up(top, left, bottom, right, lines, attr);
        if (top <= bottom && left <= right) {
            const int height = bottom - top + 1;
            const int n = lines <= 0 || lines > height ? height : lines;
            for (int row = top; row <= bottom; ++row)
                for (int col = left; col <= right; ++col)
                    plain[row][col] = row + n <= bottom ? plain[row + n][col] : Cell{' ', attr};
        }
        ASSERT_TRUE(same(m)) << "after step " << step;
    }
    const ScreenModel copy = m;
    EXPECT_TRUE(same(copy));
    EXPECT_TRUE(copy.cells == m.cells);
    ScreenModel other;
    EXPECT_FALSE(other.cells == m.cells);
}
