#include "hw/host/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hw::Cell;
using hw::cp437_to_unicode;
using hw::diff_frames;
using hw::Frame;
using hw::ScreenCols;
using hw::ScreenRows;
using hw::unicode_to_cp437;

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(FrameDiff, IdenticalFramesGiveNothing) {
    Frame a;
    a.cells[3][3] = Cell{219, 0x1E};
    a.row = 7;
    a.col = 9;
    const Frame b = a;
    EXPECT_EQ(diff_frames(&a, b), "");
}

TEST(FrameDiff, CursorOnlyChanges) {
    Frame a;
    Frame b = a;
    b.row = 5;
    b.col = 10;
    EXPECT_EQ(diff_frames(&a, b), "\x1b[6;11H");
    Frame c = a;
    c.cursor_visible = false;
    EXPECT_EQ(diff_frames(&a, c), "\x1b[?25l");
    EXPECT_EQ(diff_frames(&c, a), "\x1b[?25h");
}

TEST(FrameDiff, ChangedCellsOnly) {
    const struct {
        const char* name;
        void (*change)(Frame&);
        std::string want;
    } cases[] = {
        {"one cell", [](Frame& f) { f.cells[3][5].glyph = 'Z'; },
         "\x1b[4;6H\x1b[0;37;40mZ\x1b[1;1H"},
        {"two runs on a row, one colour",
         [](Frame& f) {
             f.cells[2][10].glyph = 'a';
             f.cells[2][11].glyph = 'b';
             f.cells[2][20].glyph = 'c';
         },
         "\x1b[3;11H\x1b[0;37;40mab\x1b[3;21Hc\x1b[1;1H"},
        {"SGR only where the attribute changes",
         [](Frame& f) {
             f.cells[2][0] = Cell{'a', 0x07};
             f.cells[2][1] = Cell{'b', 0x07};
             f.cells[2][2] = Cell{'c', 0x1E};
             f.cells[2][3] = Cell{'d', 0x1E};
         },
         "\x1b[3;1H\x1b[0;37;40mab\x1b[0;93;44mcd\x1b[1;1H"},
        {"attribute change alone redraws the glyph", [](Frame& f) { f.cells[0][0].attr = 0x84; },
         "\x1b[H\x1b[0;31;40;5m \x1b[1;1H"},
        {"last cell, then the cursor is placed again",
         [](Frame& f) {
             f.cells[24][79].glyph = 'X';
             f.row = 24;
             f.col = 79;
         },
         "\x1b[25;80H\x1b[0;37;40mX\x1b[25;80H"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Frame before;
        Frame after = before;
        k.change(after);
        EXPECT_EQ(diff_frames(&before, after), k.want);
    }
}

TEST(FrameDiff, SgrForThePcColours) {
    const struct {
        uint8_t attr;
        const char* sgr;
    } cases[] = {
        {0x07, "\x1b[0;37;40m"},   {0x0F, "\x1b[0;97;40m"}, {0x01, "\x1b[0;34;40m"},
        {0x04, "\x1b[0;31;40m"},   {0x06, "\x1b[0;33;40m"}, {0x03, "\x1b[0;36;40m"},
        {0x08, "\x1b[0;90;40m"},   {0x70, "\x1b[0;30;47m"}, {0x4E, "\x1b[0;93;41m"},
        {0xF1, "\x1b[0;34;47;5m"}, {0x25, "\x1b[0;35;42m"},
    };
    for (const auto& k : cases) {
        Frame before;
        Frame after = before;
        after.cells[1][1] = Cell{'q', k.attr};
        EXPECT_EQ(diff_frames(&before, after), std::string("\x1b[2;2H") + k.sgr + "q\x1b[1;1H")
            << int(k.attr);
    }
}

TEST(FrameDiff, FullDrawFromNothing) {
    Frame f;
    f.row = 2;
    f.col = 3;
    const std::string out = diff_frames(nullptr, f);
    EXPECT_EQ(out.rfind("\x1b[H\x1b[0;37;40m", 0), 0u);
    EXPECT_EQ(count(out, "m"), 1u);  // one attribute for a blank screen
    EXPECT_EQ(count(out, "H"), 26u); // each row placed, then the cursor
    EXPECT_EQ(count(out, " "), size_t(ScreenRows * ScreenCols));
    EXPECT_EQ(count(out, "\x1b[25;1H"), 1u);
    const std::string tail = "\x1b[3;4H\x1b[?25h";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    f.cursor_visible = false;
    const std::string hidden = diff_frames(nullptr, f);
    EXPECT_EQ(hidden.substr(hidden.size() - 6), "\x1b[?25l");
}

TEST(FrameDiff, GlyphsAsUtf8) {
    const struct {
        uint8_t glyph;
        const char* utf8;
    } cases[] = {
        {'A', "A"},      {0, " "},        {1, "\u263A"},         {127, "\u2302"}, {130, "\u00E9"},
        {176, "\u2591"}, {196, "\u2500"}, {219, "\xE2\x96\x88"}, {224, "\u03B1"}, {255, "\xC2\xA0"},
    };
    for (const auto& k : cases) {
        Frame before;
        Frame after = before;
        after.cells[0][1].glyph = k.glyph;
        EXPECT_EQ(diff_frames(&before, after),
                  std::string("\x1b[1;2H\x1b[0;37;40m") + k.utf8 + "\x1b[1;1H")
            << int(k.glyph);
    }
}

TEST(Cp437, EveryCodeHasACharacterThatMapsBack) {
    EXPECT_EQ(cp437_to_unicode(0), U' ');
    EXPECT_EQ(cp437_to_unicode(15), U'\u263C');
    EXPECT_EQ(cp437_to_unicode(31), U'\u25BC');
    EXPECT_EQ(cp437_to_unicode(254), U'\u25A0');
    for (int g = 1; g < 256; ++g) {
        const char32_t u = cp437_to_unicode(static_cast<uint8_t>(g));
        if (g >= 32 && g < 127) {
            EXPECT_EQ(u, char32_t(g));
        } else {
            EXPECT_GE(u, 0x80u) << g;
        }
        EXPECT_EQ(unicode_to_cp437(u), g) << g;
    }
    EXPECT_EQ(unicode_to_cp437(U'\r'), '\r'); // typed control characters stay themselves
    EXPECT_EQ(unicode_to_cp437(U'\u20AC'), -1);
    EXPECT_EQ(unicode_to_cp437(U'\U0001F600'), -1);
    EXPECT_EQ(unicode_to_cp437(U'\u03B2'), 225);
}

TEST(Frame, CaptureTakesCellsCursorAndVisibility) {
    hw::ScreenModel s;
    s.cells[4][4] = Cell{3, 0x4C};
    s.set_cursor(10, 20);
    s.cursor_shape = hw::CursorHidden;
    const Frame f = hw::capture_frame(s);
    EXPECT_EQ(f.cells[4][4], (Cell{3, 0x4C}));
    EXPECT_EQ(f.row, 10);
    EXPECT_EQ(f.col, 20);
    EXPECT_FALSE(f.cursor_visible);
    s.cursor_shape = hw::CursorUnderline;
    EXPECT_TRUE(hw::capture_frame(s).cursor_visible);
}

} // namespace
