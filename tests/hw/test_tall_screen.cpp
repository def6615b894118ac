// The ANSI driver on a tall screen: the same cells as on the door's screen while nothing
// scrolls there, rows added below instead of scrolled away, a clear screen of every row.
#include "hw/machine/ansi_console.h"
#include "hw/machine/tall_screen.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hw::Cell;
using hw::ScreenCols;
using hw::TallScreen;

void feed(hw::AnsiDriver<TallScreen>& ansi, const std::string& s) {
    ansi.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string row(const TallScreen& t, int r) {
    std::string text;
    for (int c = 0; c < ScreenCols; ++c) text += static_cast<char>(t.row_cells(r)[c].glyph);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(TallScreen, DrawsAsTheDoorsScreenWhileThatDoesNotScroll) {
    const std::string cases[] = {
        harness::ansi_wall(1500),
        "ab\x1b[3Ccd\x1b[2Dx\x1b[1Ay\x1b[2Bz\r\n\x1b[1;33;44mcolour\x1b[0m\tt\bT",
        std::string(79, 'w') + "x" + "after the wrap\r\n" +
            "\x1b[5;10Hthere\x1b[Kmore\x1b[s\r\n"
            "\x1b[uback",
        "\x1b[12;1H\x1b[7mreverse\x1b[27;8mhidden\x1b[0m\x1b[Hhome\x1b[A\x1b[D!",
    };
    for (const std::string& bytes : cases) {
        hw::ScreenModel door;
        hw::AnsiConsole door_ansi(door);
        door_ansi.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        TallScreen tall;
        hw::AnsiDriver<TallScreen> tall_ansi(tall);
        feed(tall_ansi, bytes);
        ASSERT_LE(tall.rows(), 23) << bytes;
        for (int r = 0; r < tall.rows(); ++r)
            for (int c = 0; c < ScreenCols; ++c)
                EXPECT_EQ(tall.row_cells(r)[c], door.cells[r][c]) << "row " << r << " col " << c;
        EXPECT_EQ(tall.row, door.row);
        EXPECT_EQ(tall.col, door.col);
    }
}

TEST(TallScreen, GrowsBelowInsteadOfScrolling) {
    TallScreen t;
    hw::AnsiDriver<TallScreen> ansi(t);
    for (int i = 0; i < 60; ++i) feed(ansi, "line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(t.rows(), 61);
    EXPECT_EQ(row(t, 0), "line 0");
    EXPECT_EQ(row(t, 59), "line 59");
    EXPECT_EQ(t.row, 60);
    // Moves reach every row, the first included, and down to a screen below the lowest row
    // written (59); a wrap on the last row adds one.
    feed(ansi, "\x1b[H\x1b[1;33mtop\x1b[40;1Hforty\x1b[100B\rend" + std::string(77, '.'));
    EXPECT_EQ(row(t, 0), "tope 0");
    EXPECT_EQ(t.row_cells(0)[0], (Cell{'t', 0x0e}));
    EXPECT_EQ(row(t, 39), "forty39");
    EXPECT_EQ(t.rows(), 59 + hw::ScreenRows + 2);
    EXPECT_EQ(row(t, 59 + hw::ScreenRows), "end" + std::string(77, '.'));
    EXPECT_EQ(t.row, 59 + hw::ScreenRows + 1);
}

// However many moves come, the cursor goes at most a screen below what was written: twelve
// moves of 9999 rows and a glyph make 26 rows, not 100,000.
TEST(TallScreen, MovesDownStopAScreenBelowTheLowestRowWritten) {
    const struct {
        const char* bytes;
        int rows;
    } cases[] = {
        {"", 1},
        {"\x1b[99999B\x1b[99999B\x1b[99999B\x1b[99999B\x1b[99999B\x1b[99999B\x1b[99999B"
         "\x1b[99999B\x1b[99999B\x1b[99999B\x1b[99999B\x1b[99999Bx",
         hw::ScreenRows},
        {"x\x1b[9999B\x1b[9999B\x1b[9999Bx", hw::ScreenRows + 1},
        {"x\x1b[9999;1H\x1b[9999;1Hx", hw::ScreenRows + 1},
        {"x\x1b[s\x1b[9999Bx\x1b[9999Bx\x1b[u\x1b[9999Bx", 3 * hw::ScreenRows + 1},
        // Line feeds add rows as ever: blank rows are part of a wall.
        {"\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nx\x1b[9999B",
         30 + hw::ScreenRows + 1},
    };
    for (const auto& c : cases) {
        TallScreen t;
        hw::AnsiDriver<TallScreen> ansi(t);
        feed(ansi, c.bytes);
        EXPECT_EQ(t.rows(), c.rows) << c.bytes;
        EXPECT_LT(t.row, t.rows()) << c.bytes;
    }
}

TEST(TallScreen, AClearScreenClearsEveryRowAndGoesHome) {
    TallScreen t;
    hw::AnsiDriver<TallScreen> ansi(t);
    for (int i = 0; i < 40; ++i) feed(ansi, "line\r\n");
    feed(ansi, "\x1b[44m\x1b[2Jnew");
    EXPECT_EQ(t.rows(), 41);
    EXPECT_EQ(row(t, 0), "new");
    for (int r = 1; r < t.rows(); ++r) {
        EXPECT_EQ(row(t, r), "") << r;
        EXPECT_EQ(t.row_cells(r)[5].attr, 0x17);
    }
}

TEST(TallScreen, StopsGrowingAtItsLimit) {
    TallScreen t;
    hw::AnsiDriver<TallScreen> ansi(t);
    // Moves far down cannot grow it past its limit...
    for (int i = 0; i < TallScreen::MaxRows / hw::ScreenRows + 30; ++i) feed(ansi, "\rx\x1b[9999B");
    EXPECT_EQ(t.rows(), TallScreen::MaxRows);
    EXPECT_EQ(t.dropped(), 0);
    feed(ansi, "\x1b[Hfirst");
    for (int i = 0; i < 11; ++i) feed(ansi, "\x1b[9999B");
    feed(ansi, "\rlast");
    EXPECT_EQ(t.row, TallScreen::MaxRows - 1);
    // ...and line feeds there drop its top rows, as a screen of that height scrolls.
    std::string lines;
    for (int i = 0; i < TallScreen::MaxRows / 2; ++i) lines += "\r\nmore " + std::to_string(i);
    feed(ansi, lines);
    EXPECT_EQ(t.rows(), TallScreen::MaxRows);
    EXPECT_EQ(row(t, TallScreen::MaxRows - 1),
              "more " + std::to_string(TallScreen::MaxRows / 2 - 1));
    EXPECT_EQ(row(t, TallScreen::MaxRows / 2 - 1), "last");
    EXPECT_EQ(row(t, 0), "x"); // the moves' marks, one each 25 rows
    EXPECT_EQ(row(t, 1), "");
    EXPECT_EQ(t.dropped(), TallScreen::MaxRows / 2);
}

} // namespace
