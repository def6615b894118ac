// The local console routines on the screen model: LOCALWRITE's window rule and its remote copy,
// the clears, the cursor routines, and WRITEAT on the status rows.
#include "support/harness.h"

#include "support/ansi_wall.h"

#include "hw/machine/ansi_console.h"
#include "scrawlix/machine/localcon.h"
#include "scrawlix/machine/serial.h"
#include "scrawlix/machine/services.h"
#include "scrawlix/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using harness::DoorRun;

using Door = DoorRun;
using harness::Outcome;
using hw::Cell;

int16_t packed(int row, int col) {
    return static_cast<int16_t>((row - 1) << 8 | (col - 1));
}

void write_row(int row, const std::string& text, uint8_t attr) {
    hw::ScreenModel& s = hw::screen();
    for (int c = 0; c < hw::ScreenCols; ++c)
        s.cells[row - 1][c] = Cell{
            c < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[c]) : uint8_t{' '}, attr};
}

// Rows 1-22 name themselves, row 23 is blank, rows 24 and 25 hold a status bar.
void fill_screen() {
    for (int r = 1; r <= 22; ++r) write_row(r, "row " + std::to_string(r), 0x07);
    write_row(23, "", 0x07);
    write_row(24, " 1 JOHN Q PUBLIC        status", 0x70);
    write_row(25, " Alt-X  F5 shell  F8 out", 0x70);
}

struct StatusRows {
    Cell cells[2][hw::ScreenCols];
    static StatusRows of(const hw::ScreenModel& s) {
        StatusRows r;
        for (int i = 0; i < 2; ++i)
            for (int c = 0; c < hw::ScreenCols; ++c) r.cells[i][c] = s.cells[23 + i][c];
        return r;
    }
    bool operator==(const StatusRows& o) const {
        for (int i = 0; i < 2; ++i)
            for (int c = 0; c < hw::ScreenCols; ++c)
                if (!(cells[i][c] == o.cells[i][c])) return false;
        return true;
    }
};

// ---- LOCALWRITE ----

TEST(LocalWrite, WindowRule) {
    struct Case {
        const char* name;
        int row, col; // where the cursor stands before the call
        std::string text;
        int scrolls;
        std::string row22, row23;
        int end_row, end_col;
    } cases[] = {
        {"text inside the window", 10, 1, "abc", 0, "row 22", "", 10, 4},
        {"a line end on row 23", 23, 1, "hello\r\n", 1, "hello", "", 23, 1},
        {"two line ends on row 23", 23, 1, "a\r\nb\r\n", 2, "b", "", 23, 1},
        {"100 characters from row 23", 23, 1, std::string(80, 'A') + std::string(20, 'B'), 1,
         std::string(80, 'A'), std::string(20, 'B'), 23, 21},
        {"exactly 80 characters on row 23", 23, 1, std::string(80, 'A'), 1, std::string(80, 'A'),
         "", 23, 1},
        {"a move to row 25 scrolls before the next byte", 23, 1, "\x1b[25;1HX", 1, "", "X", 23, 2},
        {"a move to row 24 at the end of the call", 5, 1, "\x1b[24;40H", 1, "", "", 23, 1},
        {"a move to row 25 from the top, then text", 1, 1, "\x1b[25;80Hxy", 1, "", "xy", 23, 3},
    };
    for (const Case& c : cases) {
        Door door;
        StatusRows status_before, status_after;
        Outcome out = door.run([&] {
            fill_screen();
            status_before = StatusRows::of(hw::screen());
            SETCURSOR(packed(c.row, c.col));
            LOCALWRITE(c.text);
            status_after = StatusRows::of(hw::screen());
        });
        EXPECT_EQ(out.row(1), "row " + std::to_string(1 + c.scrolls)) << c.name;
        EXPECT_EQ(out.row(22), c.row22) << c.name;
        EXPECT_EQ(out.row(23), c.row23) << c.name;
        EXPECT_EQ(out.screen.row + 1, c.end_row) << c.name;
        EXPECT_EQ(out.screen.col + 1, c.end_col) << c.name;
        EXPECT_TRUE(status_after == status_before) << c.name << "\n" << out.text();
    }
}

TEST(LocalWrite, ScrolledInCellsAreBlankInAttribute7) {
    Door door;
    Outcome out = door.run([] {
        SETCURSOR(packed(23, 1));
        LOCALWRITE("\x1b[1;33;44m" + std::string(100, 'z'));
    });
    EXPECT_EQ(out.row(22), std::string(80, 'z'));
    EXPECT_EQ(out.row(23), std::string(20, 'z'));
    EXPECT_EQ(out.attr(23, 20), 0x1E);
    for (int c = 21; c <= 80; ++c) ASSERT_EQ(out.attr(23, c), 0x07) << c;
}

TEST(LocalWrite, EmptyTextMakesNoWindowCheck) {
    Door door;
    int16_t after = 0;
    door.run([&] {
        SETCURSOR(packed(24, 1)); // where only the status bar's own writes leave it
        LOCALWRITE("");
        after = GETCURSOR();
    });
    EXPECT_EQ(after, 5888);
}

TEST(LocalWrite, RemoteCopyFollowsLocalMode) {
    struct Case {
        const char* name;
        int16_t local_mode;
        std::string text;
        bool carrier;
        hw::Ending how;
        std::string sent;
    } cases[] = {
        {"LocalMode 0 mirrors the text", 0, "hi\r\n", true, hw::Ending::Leave, "hi\r\n"},
        {"LocalMode 1 keeps it local", 1, "hi", false, hw::Ending::Leave, ""},
        {"any non-zero LocalMode keeps it local", -1, "hi", false, hw::Ending::Leave, ""},
        {"an empty text still reaches COMWRITE", 0, "", false, hw::Ending::LostCarrier, ""},
        {"an empty text with carrier sends nothing", 0, "", true, hw::Ending::Leave, ""},
        {"an empty text in local mode", 1, "", false, hw::Ending::Leave, ""},
        {"the local copy comes before the carrier check", 0, "hi", false, hw::Ending::LostCarrier,
         ""},
    };
    for (const Case& c : cases) {
        Door door;
        if (!c.carrier) door.machine.carrier_drop_at(0);
        Outcome out = door.run([&] {
            Session.LocalMode = c.local_mode;
            SETLOCALPTR(&Session.LocalMode);
            ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
            LOCALWRITE(c.text);
        });
        EXPECT_EQ(out.how, c.how) << c.name;
        EXPECT_EQ(out.sent, c.sent) << c.name;
        // The local window shows the text whatever happens to the remote copy.
        EXPECT_EQ(out.row(1), c.text.empty() ? "" : "hi") << c.name;
    }
}

TEST(LocalWrite, ReadsLocalModeAnewOnEveryCall) {
    Door door;
    Outcome out = door.run([] {
        Session.LocalMode = 0;
        SETLOCALPTR(&Session.LocalMode);
        ASSERT_EQ(COMOPEN(0, 38400, 0, 0), ComOk);
        LOCALWRITE("a");
        Session.LocalMode = 1;
        LOCALWRITE("b");
        Session.LocalMode = 0;
        LOCALWRITE("c");
    });
    EXPECT_EQ(out.row(1), "abc");
    EXPECT_EQ(out.sent, "ac");
}

// ---- LOCALWRITE against the window rule byte by byte ----

// LOCALWRITE hands the console whole runs between two window checks; the screen must be what a
// check before every byte and one after the last give.
void window_rule_byte_by_byte(const std::string& text) {
    hw::ScreenModel& s = hw::screen();
    for (unsigned char byte : text) {
        if (s.row >= 23) SCROLLWIN();
        hw::console().put(byte);
    }
    if (!text.empty() && s.row >= 23) SCROLLWIN();
}

struct Window {
    hw::ScreenModel screen;
    uint8_t attr;
};

// The texts written one after another from (row, col), by LOCALWRITE or by the rule itself,
// then a probe that shows what the console's state has left: a sequence under way, the colours,
// the saved place.
Window written(int row, int col, const std::vector<std::string>& texts,
               void (*write)(const std::string&)) {
    hw::install(hw::Machine{});
    hw::localcon_reset(); // local: nothing goes to a line
    fill_screen();
    SETCURSOR(packed(row, col));
    for (const std::string& t : texts) write(t);
    write("7m#\x1b[u\x1b[m+");
    return Window{hw::screen(), hw::console().attribute()};
}

::testing::AssertionResult same_window(int row, int col, const std::vector<std::string>& texts) {
    const Window fast = written(row, col, texts, LOCALWRITE);
    const Window rule = written(row, col, texts, window_rule_byte_by_byte);
    hw::install(hw::Machine{});
    for (int r = 0; r < hw::ScreenRows; ++r)
        for (int c = 0; c < hw::ScreenCols; ++c)
            if (!(fast.screen.cells[r][c] == rule.screen.cells[r][c]))
                return ::testing::AssertionFailure()
                       << "cell at row " << r + 1 << ", column " << c + 1 << " differs";
    if (fast.screen.row != rule.screen.row || fast.screen.col != rule.screen.col)
        return ::testing::AssertionFailure()
               << "cursor at row " << fast.screen.row + 1 << ", column " << fast.screen.col + 1
               << " against " << rule.screen.row + 1 << ", " << rule.screen.col + 1;
    if (fast.attr != rule.attr) return ::testing::AssertionFailure() << "the attributes differ";
    return ::testing::AssertionSuccess();
}

TEST(LocalWrite, RunsKeepTheWindowRuleByteByByte) {
    std::string wall;
    for (int i = 0; i < 40; ++i) wall += harness::ansi_wall_line(i);
    std::string controls;
    for (int b = 0; b < 32; ++b) controls += static_cast<char>(b);
    const struct {
        const char* name;
        int row, col;
        std::vector<std::string> texts;
    } cases[] = {
        {"a run ending at column 80 of row 23", 23, 1, {std::string(80, 'A') + "bc"}},
        {"a run ending at column 80 of row 23, alone", 23, 1, {std::string(80, 'A')}},
        {"runs over several rows from row 22", 22, 41, {std::string(300, 'B')}},
        {"a run past column 80 from column 75 of row 23", 23, 75, {std::string(12, 'C')}},
        {"a run ending at column 80 above the window's end", 10, 71, {std::string(10, 'D')}},
        {"wall lines from row 1", 1, 1, {wall}},
        {"wall lines from row 23, one call each",
         23,
         1,
         {harness::ansi_wall_line(0), harness::ansi_wall_line(1), harness::ansi_wall_line(2)}},
        {"line ends on row 23", 23, 1, {"a\r\nb\r\n\r\nc"}},
        {"line feeds without CR on row 23", 23, 5, {"abc\ndef\n\nx"}},
        {"TAB from columns 73 to 80 of row 23", 23, 73, {"\t\tx", "\x1b[23;80H\tq"}},
        {"BS at column 1 of row 23", 23, 1, {"\b\bab\b\bc"}},
        {"a move to row 25 inside a run", 10, 1, {"abc\x1b[25;1Hdef"}},
        {"a move to row 24 at the end of a call", 10, 1, {"abc\x1b[24;40H", "de"}},
        {"a move down inside a run", 20, 1, {"xy\x1b[9Bzz\x1b[5Aw"}},
        {"save on row 23, restore after scrolls", 23, 5, {"\x1b[s\r\n\r\nabc\x1b[uZ"}},
        {"a clear and an erase on row 23", 12, 1, {"ab\x1b[2Jcd\x1b[23;70Hef\x1b[Kg"}},
        {"bytes 0 to 31 and 255 from row 23", 23, 60, {controls + "\xff\xff" + controls}},
        {"a sequence cut between two calls", 23, 1, {"ab\x1b[1;3", "1mcd\x1b", "[44mef"}},
        {"colours over the scroll", 23, 70, {"\x1b[1;33;44m" + std::string(30, 'z') + "\r\n"}},
    };
    for (const auto& k : cases) EXPECT_TRUE(same_window(k.row, k.col, k.texts)) << k.name;
}

TEST(LocalWrite, GeneratedTextsKeepTheWindowRuleByteByByte) {
    const std::string pieces[] = {
        "\x1b[", "\x1b", ";",    "1",        "24",    "25",      "m",    "H",
        "B",     "2J",   "K",    "s",        "u",     "\r",      "\n",   "\r\n",
        "\b",    "\t",   "\xff", "\xdb\xdb", "word ", "\x1b[0m", "23;1", std::string(75, 'v')};
    uint32_t x = 77;
    auto next = [&x](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % n;
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> texts(next(3) + 1);
        for (std::string& t : texts)
            for (uint32_t k = next(20); k > 0; --k) t += pieces[next(std::size(pieces))];
        const int row = 1 + static_cast<int>(next(23)), col = 1 + static_cast<int>(next(80));
        ASSERT_TRUE(same_window(row, col, texts))
            << ::testing::PrintToString(texts) << " from row " << row << ", column " << col;
    }
}

// ---- Clears and the cursor ----

// The DOS output call would take byte 255 as a request for input; the local console shows its
// glyph like any other byte's, moves on, and leaves a waiting local key where it is.
TEST(LocalWrite, Byte255IsAGlyphAndTakesNoKey) {
    Door door;
    door.machine.key_at(0, hw::key_word_for_char('k'));
    int16_t after = 0;
    Outcome out = door.run([&] {
        SETCURSOR(packed(5, 1));
        LOCALWRITE("a\xff"
                   "b");
        after = GETCURSOR();
    });
    EXPECT_EQ(out.row(5), "a\xff"
                          "b");
    EXPECT_EQ(after, packed(5, 4));
    EXPECT_EQ(door.machine.keys_waiting, std::vector<uint16_t>{hw::key_word_for_char('k')});
}

TEST(LocalConsole, ClearsBlankInAttribute7) {
    struct Case {
        const char* name;
        std::function<void()> clear;
        int last_row_blanked;
    } cases[] = {
        {"CLEARWIN keeps the status rows", [] { CLEARWIN(); }, 23},
        {"CLEARALL blanks every row", [] { CLEARALL(); }, 25},
    };
    for (const Case& c : cases) {
        Door door;
        Outcome out = door.run([&] {
            for (int r = 1; r <= 25; ++r) write_row(r, std::string(80, 'X'), 0x1F);
            SETCURSOR(packed(12, 40));
            c.clear();
        });
        for (int r = 1; r <= 25; ++r) {
            const bool blank = r <= c.last_row_blanked;
            EXPECT_EQ(out.row(r), blank ? "" : std::string(80, 'X')) << c.name << " row " << r;
            EXPECT_EQ(out.attr(r, 1), blank ? 0x07 : 0x1F) << c.name << " row " << r;
            EXPECT_EQ(out.attr(r, 80), blank ? 0x07 : 0x1F) << c.name << " row " << r;
        }
        EXPECT_EQ(out.screen.row, 0) << c.name;
        EXPECT_EQ(out.screen.col, 0) << c.name;
    }
}

TEST(LocalConsole, CursorPacking) {
    struct Case {
        int row, col;
        int16_t packed;
    } cases[] = {{1, 1, 0}, {24, 1, 5888}, {25, 1, 6144}, {24, 75, 5962}, {23, 80, 0x164F}};
    for (const Case& c : cases) {
        Door door;
        int16_t got = -1;
        door.run([&] {
            SETCURSOR(c.packed);
            got = GETCURSOR();
        });
        EXPECT_EQ(got, c.packed) << c.row << "," << c.col;
        EXPECT_EQ(hw::screen().row + 1, c.row);
        EXPECT_EQ(hw::screen().col + 1, c.col);
    }
}

TEST(LocalConsole, CursorShape) {
    struct Case {
        int video_mode, argument;
        uint16_t shape;
    } cases[] = {
        {3, 0, 0x2000},   {3, 256, 0x2000}, {3, -256, 0x2000}, {3, 1, 0x0607},
        {3, 257, 0x0607}, {7, 1, 0x0C0D},   {7, 0, 0x2000},
    };
    for (const Case& c : cases) {
        Door door;
        door.run([&] {
            hw::screen().video_mode = static_cast<uint8_t>(c.video_mode);
            CURSORSHAPE(c.argument);
        });
        EXPECT_EQ(hw::screen().cursor_shape, c.shape)
            << "mode " << c.video_mode << ", argument " << c.argument;
    }
}

// ---- WRITEAT ----

TEST(WriteAt, EveryCodeIsAGlyphAndCellsKeepTheirColours) {
    Door door;
    const std::string text = "\x18\x19\r\n\x1b\x07\x08\x00|"s;
    Outcome out = door.run([&] {
        write_row(24, "", 0x70);
        hw::screen().cells[23][2].attr = 0x4E;
        SETCURSOR(packed(24, 1));
        WRITEAT(text);
    });
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(out.screen.cells[23][i].glyph, static_cast<uint8_t>(text[i])) << i;
        EXPECT_EQ(out.screen.cells[23][i].attr, i == 2 ? 0x4E : 0x70) << i;
    }
    EXPECT_EQ(out.screen.row + 1, 24);
    EXPECT_EQ(out.screen.col + 1, 1 + static_cast<int>(text.size()));
}

TEST(WriteAt, GlyphsPastColumn80AreDropped) {
    Door door;
    Outcome out = door.run([] {
        write_row(24, "", 0x70);
        write_row(25, std::string(80, 'Z'), 0x70);
        SETCURSOR(5962); // row 24, column 75
        WRITEAT("0123456789");
    });
    EXPECT_EQ(out.row(24), std::string(74, ' ') + "012345");
    EXPECT_EQ(out.row(25), std::string(80, 'Z'));
    EXPECT_EQ(out.screen.row + 1, 24);
}

TEST(WriteAt, EmptyTextChangesNothing) {
    Door door;
    int16_t after = 0;
    Outcome out = door.run([&] {
        SETCURSOR(packed(24, 10));
        WRITEAT("");
        after = GETCURSOR();
    });
    EXPECT_EQ(after, packed(24, 10));
    EXPECT_EQ(out.row(24), "");
}

} // namespace
