// The output primitives as both sides see them: erasing, line ends that count toward the page
// prompt, the bell, the clear screen and the colour sequences a plain terminal must not get.
#include "kit_story.h"

#include "scrawlix/telvine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using harness::DoorRun;
using harness::Outcome;

std::string repeated(const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

TEST(EraseChars, ErasesAtLeastOneCharacterInOneWrite) {
    struct {
        int count, erased;
    } cases[] = {{0, 1}, {1, 1}, {-5, 1}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        DoorRun door;
        story::remote_caller(door);
        size_t from = 0;
        long writes = -1;
        Outcome out = door.run([&] {
            story::start_up();
            LOCALWRITE("ABCDE");
            from = story::mark(door);
            const long shown = door.machine.display.changes;
            ERASECHARS(c.count);
            writes = door.machine.display.changes - shown;
        });
        EXPECT_EQ(out.sent.substr(from), repeated("\b \b", c.erased));
        EXPECT_EQ(writes, 1); // one string through the output path, not one per character
        EXPECT_EQ(out.row(1), std::string("ABCDE").substr(0, 5 - c.erased));
        EXPECT_EQ(out.screen.col, 5 - c.erased);
    }
}

TEST(NewLine, EndsAtLeastOneLineAndCountsEach) {
    struct {
        int count, lines;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        DoorRun door;
        story::remote_caller(door);
        size_t from = 0;
        Int counted = -1;
        Outcome out = door.run([&] {
            story::start_up();
            Session.PageLength = 24;
            from = story::mark(door);
            NEWLINE(c.count);
            counted = Session.LineCount;
        });
        EXPECT_EQ(out.sent.substr(from), repeated("\r\n", c.lines));
        EXPECT_EQ(counted, c.lines);
        EXPECT_EQ(out.screen.row, c.lines);
    }
}

TEST(Display, RingsTheCallersBellOnlyForFlagOne) {
    struct {
        const char* story;
        bool remote;
        int bell, line_end;
        std::string sent;
    } cases[] = {
        {"bell and line end", true, 1, 1, "Hi\r\n\x07"},
        {"bell without line end", true, 1, 0, "Hi\x07"},
        {"-1 is no bell", true, -1, 1, "Hi\r\n"},
        {"2 is no line end", true, 0, 2, "Hi"},
        {"a local session has no bell", false, 1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        if (c.remote) story::remote_caller(door);
        size_t from = 0;
        int16_t cursor = -1;
        Outcome out = door.run([&] {
            story::start_up();
            from = story::mark(door);
            DISPLAY("Hi", c.bell, c.line_end);
            cursor = GETCURSOR();
        });
        EXPECT_EQ(out.sent.substr(from), c.sent);
        EXPECT_EQ(out.row(1), "Hi");
        EXPECT_EQ(cursor, c.line_end == 1 ? 0x0100 : 0x0002);
    }
}

TEST(ClearScr, ClearsTheWindowAndTheCallersScreen) {
    struct {
        const char* story;
        bool remote, ansi;
        std::string sent;
    } cases[] = {
        {"an ANSI caller", true, true, "\x1b[2J\x1b[H"},
        {"a plain caller gets a form feed", true, false, "\x0c"},
        {"a local session sends nothing", false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        if (c.remote) story::remote_caller(door, c.ansi);
        size_t from = 0;
        Outcome out = door.run([&] {
            story::start_up();
            DISPLAY("The wall", 0, 1);
            from = story::mark(door);
            CLEARSCR();
        });
        EXPECT_EQ(out.sent.substr(from), c.sent);
        for (int r = 1; r <= 23; ++r) EXPECT_EQ(out.row(r), "") << r;
        EXPECT_NE(out.row(24), ""); // the status bar stays
        EXPECT_EQ(out.screen.row, 0);
        EXPECT_EQ(out.screen.col, 0);
    }
}

TEST(AnsiOut, APlainCallerGetsNoSequence) {
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi ? "ANSI" : "plain");
        DoorRun door;
        story::remote_caller(door, ansi);
        size_t from = 0;
        Outcome out = door.run([&] {
            story::start_up();
            LOCALWRITE("Mark");
            from = story::mark(door);
            ANSIOUT("\x1b[0;1;31m\x1b[1;1H");
            LOCALWRITE("X");
        });
        // The sysop's console follows the sequence only when the caller's terminal does.
        EXPECT_EQ(out.sent.substr(from), ansi ? "\x1b[0;1;31m\x1b[1;1HX" : "X");
        EXPECT_EQ(out.row(1), ansi ? "Xark" : "MarkX");
        EXPECT_EQ(out.attr(1, 1), ansi ? 0x0C : 0x0E);
    }
}

} // namespace
