#include "hw/machine/ansi_console.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

namespace {

using hw::AnsiConsole;
using hw::Cell;
using hw::ScreenCols;
using hw::ScreenModel;
using hw::ScreenRows;

class Console : public ::testing::Test {
protected:
    ScreenModel screen;
    AnsiConsole con{screen};

    void feed(const std::string& s) {
        con.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::string row(int r) const {
        char text[ScreenCols + 1];
        screen.row_text(r, text);
        return text;
    }
    // Every cell shows which row it started on, so scrolled rows can be told apart.
    void fill_marked() {
        for (int r = 0; r < ScreenRows; ++r)
            for (int c = 0; c < ScreenCols; ++c)
                screen.cells[r][c] = Cell{static_cast<uint8_t>('a' + r), 0x1F};
    }
};

std::string pad(const std::string& s) {
    return s + std::string(ScreenCols - s.size(), ' ');
}

TEST_F(Console, CursorAfterInput) {
    const struct {
        const char* name;
        std::string in;
        int row, col;
    } cases[] = {
        {"text", "abc", 0, 3},
        {"CR", "abc\r", 0, 0},
        {"LF keeps the column", "abc\n", 1, 3},
        {"BS", "abc\b\b", 0, 1},
        {"BS stops at column 1", "a\b\b\b", 0, 0},
        {"BEL", "ab\a", 0, 2},
        {"TAB from column 1", "\t", 0, 8},
        {"TAB from column 8", "1234567\t", 0, 8},
        {"TAB on a stop", "12345678\t", 0, 16},
        {"TAB near the end wraps", "\x1b[1;76H\t", 1, 0},
        {"79 glyphs", std::string(79, 'x'), 0, 79},
        {"80 glyphs wrap at once", std::string(80, 'x'), 1, 0},
        {"CUP", "\x1b[5;10H", 4, 9},
        {"CUP f", "\x1b[5;10f", 4, 9},
        {"CUP defaults", "\x1b[5;10H\x1b[H", 0, 0},
        {"CUP zeros", "\x1b[0;0H", 0, 0},
        {"CUP empty row", "\x1b[;7H", 0, 6},
        {"CUP row only", "\x1b[7H", 6, 0},
        {"CUP clamps", "\x1b[99999;99999H", 24, 79},
        {"CUP to the status bar", "\x1b[25;1H", 24, 0},
        {"CUP to row 24", "\x1b[24;80f", 23, 79},
        {"up", "\x1b[10;10H\x1b[A", 8, 9},
        {"up 0 is 1", "\x1b[10;10H\x1b[0A", 8, 9},
        {"up stops", "\x1b[3;1H\x1b[9A", 0, 0},
        {"down", "\x1b[2B", 2, 0},
        {"down stops", "\x1b[99B", 24, 0},
        {"right", "\x1b[5C", 0, 5},
        {"right stops", "\x1b[200C", 0, 79},
        {"left stops", "\x1b[1;9H\x1b[200D", 0, 0},
        {"huge count", "\x1b[99999999999999999999999B", 24, 0},
        {"save and restore", "\x1b[3;4H\x1b[s\x1b[10;10H\x1b[u", 2, 3},
        {"restore with nothing saved", "\x1b[10;10H\x1b[u", 0, 0},
        {"2J homes", "\x1b[10;10H\x1b[2J", 0, 0},
        {"K keeps the cursor", "\x1b[4;9H\x1b[K", 3, 8},
        {"private sequence swallowed", "\x1b[?25h", 0, 0},
        {"unknown final swallowed", "\x1b[3;4X", 0, 0},
        {"intermediate byte spoils it", "\x1b[5 H", 0, 0},
        {"ESC and the next byte dropped", "\x1bZab", 0, 2},
        {"control byte ends a sequence", "\x1b[12\nA", 1, 1},
        {"CR inside a sequence", "xy\x1b[3\rA", 0, 1},
        {"ESC inside a sequence starts anew", "\x1b[3\x1b[5;5H", 4, 4},
        {"high byte spoils a sequence", "\x1b[5\xb0H", 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScreenModel s;
        AnsiConsole c(s);
        c.write(reinterpret_cast<const uint8_t*>(k.in.data()), k.in.size());
        EXPECT_EQ(s.row, k.row);
        EXPECT_EQ(s.col, k.col);
    }
}

TEST_F(Console, GlyphsAndBlanks) {
    feed(std::string("a\0b\x01\x1a\xdb", 6));
    EXPECT_EQ(row(0), pad("a b\x01\x1a\xdb"));
    feed("\x1b[2;1Hab\bc\tz");
    EXPECT_EQ(row(1), pad("ac      z"));
    feed("\x1b[3;1H\x1b[1;31m\t");
    for (int c = 0; c < 8; ++c) EXPECT_EQ(screen.cells[2][c], (Cell{' ', 0x0C})) << c;
    feed("\x1bZ\x1b[12\nQ"); // the LF ends the sequence and keeps the column
    EXPECT_EQ(screen.cells[3][8], (Cell{'Q', 0x0C}));
}

TEST(ConsoleSgr, AttributeTable) {
    const struct {
        const char* in;
        uint8_t attr;
    } cases[] = {
        {"", 0x07},
        {"\x1b[30m", 0x00},
        {"\x1b[31m", 0x04},
        {"\x1b[32m", 0x02},
        {"\x1b[33m", 0x06},
        {"\x1b[34m", 0x01},
        {"\x1b[35m", 0x05},
        {"\x1b[36m", 0x03},
        {"\x1b[37m", 0x07},
        {"\x1b[41m", 0x47},
        {"\x1b[44m", 0x17},
        {"\x1b[46m", 0x37},
        {"\x1b[1m", 0x0F},
        {"\x1b[5m", 0x87},
        {"\x1b[1;5;33;44m", 0x9E},
        {"\x1b[31;44;7m", 0x41},
        {"\x1b[1;31;44;7m", 0x49},
        {"\x1b[7m", 0x70},
        {"\x1b[7;27m", 0x07},
        {"\x1b[32;8m", 0x00},
        {"\x1b[1;32;41;8m", 0x44},
        {"\x1b[1;22m", 0x07},
        {"\x1b[5;25m", 0x07},
        {"\x1b[1;23;24;26m", 0x0F},
        {"\x1b[4m", 0x07},
        {"\x1b[31;39m", 0x07},
        {"\x1b[41;49m", 0x07},
        {"\x1b[1;31;41;5m\x1b[m", 0x07},
        {"\x1b[1;31;41;5m\x1b[0m", 0x07},
        {"\x1b[31;;1m", 0x0F},
        {"\x1b[99999999999m", 0x07},
        {"\x1b[31m\x1b[?1m", 0x04},
        // 16 parameters are kept, the 17th is dropped.
        {"\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;31m", 0x04},
        {"\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;31m", 0x07},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(k.in)));
        ScreenModel s;
        AnsiConsole c(s);
        const std::string in = std::string(k.in) + "X";
        c.write(reinterpret_cast<const uint8_t*>(in.data()), in.size());
        EXPECT_EQ(c.attribute(), k.attr);
        EXPECT_EQ(s.cells[0][0], (Cell{'X', k.attr}));
    }
}

TEST_F(Console, SequencesSplitAcrossWrites) {
    const std::string in = "\x1b[1;33;44mA\x1b[12;34HB\x1b[2J\x1b[5;5H\x1b[7mC\x1b[sD\x1b[u\x1b[K"
                           "E\x1b[3AF\x1b[?7hG\x1bXH";
    ScreenModel whole;
    AnsiConsole(whole).write(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    for (size_t split = 1; split < in.size(); ++split) {
        ScreenModel s;
        AnsiConsole c(s);
        c.write(reinterpret_cast<const uint8_t*>(in.data()), split);
        c.write(reinterpret_cast<const uint8_t*>(in.data()) + split, in.size() - split);
        ASSERT_EQ(s.row, whole.row) << split;
        ASSERT_EQ(s.col, whole.col) << split;
        for (int r = 0; r < ScreenRows; ++r)
            for (int col = 0; col < ScreenCols; ++col)
                ASSERT_EQ(s.cells[r][col], whole.cells[r][col]) << split;
    }
}

TEST_F(Console, WrapOnRow25Scrolls) {
    fill_marked();
    feed("\x1b[44m\x1b[25;1H" + std::string(80, '#'));
    EXPECT_EQ(screen.row, 24);
    EXPECT_EQ(screen.col, 0);
    EXPECT_EQ(row(0), std::string(80, 'b'));
    EXPECT_EQ(row(22), std::string(80, 'x'));
    EXPECT_EQ(row(23), std::string(80, '#'));
    EXPECT_EQ(screen.cells[23][0].attr, 0x17);
    EXPECT_EQ(row(24), pad(""));
    EXPECT_EQ(screen.cells[24][40].attr, 0x07); // the new row is not in the current colours
}

TEST_F(Console, LineFeedOnRow25Scrolls) {
    fill_marked();
    feed("\x1b[25;80HZ");
    EXPECT_EQ(screen.row, 24);
    EXPECT_EQ(screen.col, 0);
    EXPECT_EQ(screen.cells[23][79].glyph, 'Z');
    feed("\r\n\n");
    EXPECT_EQ(row(0), std::string(80, 'd'));
    EXPECT_EQ(screen.row, 24);
    feed("\x1b[24;1H\n");
    EXPECT_EQ(row(0), std::string(80, 'd')); // a line feed above row 25 only moves
    EXPECT_EQ(screen.row, 24);
}

TEST_F(Console, ClearScreenKeepsStatusBarRows) {
    fill_marked();
    feed("\x1b[10;10H\x1b[44m\x1b[2J");
    for (int r = 0; r < 23; ++r) {
        EXPECT_EQ(row(r), pad("")) << r;
        EXPECT_EQ(screen.cells[r][79].attr, 0x17) << r;
    }
    EXPECT_EQ(row(23), std::string(80, 'x'));
    EXPECT_EQ(row(24), std::string(80, 'y'));
    // Other forms of J are not known and change nothing.
    fill_marked();
    feed("\x1b[J\x1b[1J");
    EXPECT_EQ(row(0), std::string(80, 'a'));
}

TEST_F(Console, EraseToEndOfLine) {
    fill_marked();
    feed("\x1b[5;10H\x1b[41m\x1b[K");
    EXPECT_EQ(row(4), std::string(9, 'e') + std::string(71, ' '));
    EXPECT_EQ(screen.cells[4][8], (Cell{'e', 0x1F}));
    EXPECT_EQ(screen.cells[4][9], (Cell{' ', 0x47}));
    EXPECT_EQ(row(5), std::string(80, 'f'));
}

TEST_F(Console, ResetForgetsStateAndSequence) {
    feed("\x1b[1;31m\x1b[3;3H\x1b[s\x1b[12");
    con.reset();
    EXPECT_EQ(con.attribute(), 0x07);
    feed("H\x1b[u");
    EXPECT_EQ(screen.cells[2][2], (Cell{'H', 0x07})); // "H" is a glyph, not a final
    EXPECT_EQ(screen.row, 0);
    EXPECT_EQ(screen.col, 0);
}

TEST_F(Console, GarbageNeverLeavesTheScreenOrSticks) {
    // Bytes weighted towards ESC, '[', digits, ';' and finals so that most of them land in
    // sequences, the rest anything at all.
    const uint8_t interesting[] = {0x1B, '[', '[', '0',  '2',  '5',  '9',  ';', ';',
                                   'H',  'A', 'B', 'C',  'D',  'J',  'K',  'm', 's',
                                   'u',  'f', '?', '\r', '\n', '\t', '\b', 0};
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    for (int i = 0; i < 300000; ++i) {
        const uint32_t v = next();
        con.put(v % 3 == 0 ? static_cast<uint8_t>(v >> 8)
                           : interesting[(v >> 8) % sizeof interesting]);
        ASSERT_GE(screen.row, 0);
        ASSERT_LT(screen.row, ScreenRows);
        ASSERT_GE(screen.col, 0);
        ASSERT_LT(screen.col, ScreenCols);
    }
    // Two CRs get out of any sequence whatever state the garbage left behind.
    feed("\r\r\x1b[0mOK");
    EXPECT_EQ(screen.col, 2);
    EXPECT_EQ(screen.cells[screen.row][0], (Cell{'O', 0x07}));
}

// ---- Whole writes against the byte-by-byte driver ----

// write() and write_above() take runs of glyphs and a sequence's parameters at once; the
// screen, the cursor and the driver's state must be what put() of each byte gives.
struct Driven {
    ScreenModel screen;
    AnsiConsole con{screen};
    Driven(int row, int col) {
        // Marked cells, so that a scroll or a glyph in the wrong place shows.
        for (int r = 0; r < ScreenRows; ++r)
            for (int c = 0; c < ScreenCols; ++c)
                screen.cells[r][c] = Cell{static_cast<uint8_t>('a' + r), 0x1F};
        screen.row = row;
        screen.col = col;
    }
    void put_each(const std::string& in) {
        for (unsigned char b : in) con.put(b);
    }
    void write(const std::string& in) {
        con.write(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    }
};

// What is left of the driver's state shows in the next glyphs: a sequence under way takes them
// as parameters or a final, the colours and the saved place show in what they write.
const std::string Probe = "7m#\x1b[u\x1b[m+";

::testing::AssertionResult same(Driven& a, Driven& b) {
    a.put_each(Probe);
    b.put_each(Probe);
    for (int r = 0; r < ScreenRows; ++r)
        for (int c = 0; c < ScreenCols; ++c)
            if (!(a.screen.cells[r][c] == b.screen.cells[r][c]))
                return ::testing::AssertionFailure()
                       << "cell at row " << r + 1 << ", column " << c + 1 << " differs";
    if (a.screen.row != b.screen.row || a.screen.col != b.screen.col)
        return ::testing::AssertionFailure() << "cursor at " << a.screen.row << "," << a.screen.col
                                             << " against " << b.screen.row << "," << b.screen.col;
    if (a.con.attribute() != b.con.attribute())
        return ::testing::AssertionFailure() << "the attributes differ";
    return ::testing::AssertionSuccess();
}

std::string all_controls() {
    std::string s;
    for (int b = 0; b < 32; ++b) s += static_cast<char>(b);
    return s;
}

TEST(ConsoleWholeWrites, SameAsByteByByte) {
    const std::string x80(80, 'x');
    const struct {
        const char* name;
        int row, col; // where the cursor stands first (from 0)
        std::string in;
    } cases[] = {
        {"a run ending at column 80", 3, 0, x80},
        {"a run ending at column 80 from column 71", 3, 70, std::string(10, 'y')},
        {"a run ending at column 80, then a glyph", 3, 70, std::string(10, 'y') + "z"},
        {"a run over three rows", 3, 5, std::string(200, 'r')},
        {"a run ending at column 80 of row 25", 24, 0, x80},
        {"a run over rows past row 25", 22, 40, std::string(300, 's')},
        {"a run on row 24 into row 25", 23, 60, std::string(30, 't')},
        {"a sequence inside a run", 0, 0, "abc\x1b[1;31mdef\x1b[0mghi"},
        {"a sequence right at the wrap", 5, 0, std::string(79, 'w') + "\x1b[44mXY"},
        {"a sequence after the wrap", 5, 0, x80 + "\x1b[5;35mZ"},
        {"CR, LF and BS inside runs", 2, 0, "abc\rde\nfg\bh\b\bij\r\n\nkl"},
        {"TAB inside runs", 2, 0, "ab\tcd\t\tef"},
        {"TAB from columns 73 to 80", 4, 0,
         std::string(72, '.') + "\t" + std::string(75, '.') + "\t" + std::string(79, '.') + "\t"},
        {"TAB at column 80 of row 25", 24, 79, "\t\t"},
        {"LF on row 25 inside a run", 24, 10, "abc\ndef\n"},
        {"bytes 0 to 31 between glyphs", 1, 0, "<" + all_controls() + ">" + all_controls()},
        {"bytes 127 to 255", 1, 0, "\x7f\x80\xb0\xdb\xfe\xff\xff" + std::string(78, '\xff')},
        {"ESC and another byte", 0, 0, "a\x1bZb\x1b\x1b[1mc"},
        {"ESC at the end", 0, 0, "abc\x1b"},
        {"ESC [ at the end", 0, 0, "abc\x1b["},
        {"parameters at the end", 0, 0, "abc\x1b[1;3"},
        {"a separator at the end", 0, 0, "abc\x1b[1;"},
        {"sixteen and seventeen parameters", 0, 0,
         "\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;31mA\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;32mB"},
        {"empty parameters", 0, 0, "\x1b[;;1m\x1b[;5H\x1b[;m\x1b[m."},
        {"huge numbers", 0, 0, "\x1b[99999999999;99999999999H\x1b[123456789mQ"},
        {"private and intermediate bytes", 0, 0, "\x1b[?25hA\x1b[1:2mB\x1b[5 HC\x1b[5\xb0HD"},
        {"a control byte inside a sequence", 0, 0, "\x1b[12\nA\x1b[3\rB\x1b[3\x1b[5;5HC"},
        {"moves, clears and saves between runs", 10, 10,
         "ab\x1b[s\x1b[25;75Hcdefghij\x1b[uk\x1b[2Jl\x1b[3;9H\x1b[Km\x1b[5Cn\x1b[99Bo"},
        {"a stray cursor below the screen", 40, 100, "abc"},
        {"a stray cursor above the screen", -3, -7, "abc\r\nd"},
        {"a stray cursor, a control first", 40, 100, "\r\nabc"},
        {"ANSI art lines", 0, 0,
         harness::ansi_wall_line(0) + harness::ansi_wall_line(1) + harness::ansi_wall_line(2)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Driven whole(k.row, k.col), reference(k.row, k.col);
        whole.write(k.in);
        reference.put_each(k.in);
        ASSERT_TRUE(same(whole, reference));
        // Split anywhere: a run or a sequence cut in two goes on where it was.
        for (size_t at = 1; at < k.in.size(); ++at) {
            Driven split(k.row, k.col), ref(k.row, k.col);
            split.write(k.in.substr(0, at));
            split.write(k.in.substr(at));
            ref.put_each(k.in);
            ASSERT_TRUE(same(split, ref)) << "split after " << at << " bytes";
        }
    }
}

// write_above() stops right after the byte that brings the cursor to the stop row, and leaves
// the driver as put() of the bytes it took leaves it.
TEST(ConsoleWholeWrites, WriteAboveStopsAtTheByteThatReachesTheRow) {
    const struct {
        const char* name;
        int row, col;
        std::string in;
        size_t taken;
    } cases[] = {
        {"a wrap from row 23", 22, 70, std::string(20, 'g'), 10},
        {"a wrap at the last byte", 22, 70, std::string(10, 'g'), 10},
        {"no row reached", 21, 70, std::string(10, 'g'), 10},
        {"a line feed", 22, 3, "ab\ncd", 3},
        {"a move to row 25", 5, 0, "ab\x1b[25;1Hcd", 9},
        {"a move to row 24 cut short", 5, 0, "\x1b[24;1", 6},
        {"a move to row 24 at the final", 5, 0, "\x1b[24;1Hab", 7},
        {"a TAB that wraps", 22, 75, "\tz", 1},
        {"already on the row", 23, 0, "ab", 1},
        {"below the row", 24, 5, "\x1b[m", 1},
        {"nothing to take", 5, 0, "", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Driven d(k.row, k.col), reference(k.row, k.col);
        const size_t taken =
            d.con.write_above(reinterpret_cast<const uint8_t*>(k.in.data()), k.in.size(), 23);
        EXPECT_EQ(taken, k.taken);
        reference.put_each(k.in.substr(0, taken));
        EXPECT_TRUE(same(d, reference));
    }
}

// Many short inputs of the bytes that matter, each written whole and split at one place and
// compared with put() of every byte, from cursors all over the screen.
TEST(ConsoleWholeWrites, GeneratedInputsSameAsByteByByte) {
    const std::string pieces[] = {
        "\x1b[", "\x1b",  "[",    ";",      "0",       "1",
        "31",    "44",    "m",    "H",      "J",       "2J",
        "K",     "s",     "u",    "A",      "B",       "C",
        "?",     "\r",    "\n",   "\b",     "\t",      std::string(1, '\0'),
        "\x07",  "\xff",  "\xdb", "abcdef", "0123456", std::string(37, 'q'),
        " ",     "25;80", "24;1", "\x1b[0m"};
    uint32_t x = 2024;
    auto next = [&x](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string in;
        for (uint32_t k = next(24) + 1; k > 0; --k) in += pieces[next(std::size(pieces))];
        const int row = static_cast<int>(next(ScreenRows)),
                  col = static_cast<int>(next(ScreenCols));
        const size_t at = next(static_cast<uint32_t>(in.size()) + 1);
        Driven d(row, col), reference(row, col);
        d.write(in.substr(0, at));
        d.write(in.substr(at));
        reference.put_each(in);
        ASSERT_TRUE(same(d, reference)) << ::testing::PrintToString(in) << " split after " << at
                                        << " from " << row << "," << col;
    }
}

// One driver through many colour changes, as a picture sends them: the changes it remembers
// must give what put() of every byte gives, from whatever colours came before, also once more
// changes came than it remembers, and with the bytes after the 'm' of every kind.
TEST(ConsoleWholeWrites, ManyColourChangesSameAsByteByByte) {
    const std::string params[] = {"",   "0",  "00", "1",  "5",  "7",   "8",  "22",
                                  "25", "27", "30", "31", "33", "37",  "39", "40",
                                  "44", "47", "49", "23", "99", "0001"};
    const std::string after[] = {"", "#", "#\r\n", std::string(20, '#'), "\x1b[1m", "\x1b[", ":m"};
    uint32_t x = 1987;
    auto next = [&x](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    Driven d(0, 0), reference(0, 0);
    for (int round = 0; round < 20000; ++round) {
        std::string in = "\x1b[";
        for (uint32_t k = next(5) + 1; k > 0; --k) {
            in += params[next(std::size(params))];
            if (k > 1) in += ';';
        }
        in += 'm';
        in += after[next(std::size(after))];
        d.write(in);
        reference.put_each(in);
        ASSERT_EQ(d.con.attribute(), reference.con.attribute()) << ::testing::PrintToString(in);
    }
    EXPECT_TRUE(same(d, reference));
}

} // namespace
