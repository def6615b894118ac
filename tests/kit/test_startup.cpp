// READCNF and INITDOOR together, stopped as soon as start-up returns: what a ready session
// holds, which port the driver was asked for, and that a refused line format releases the port.
#include "kit_story.h"

#include "scrawlix/initdoor.h"
#include "scrawlix/session.h"
#include "scrawlix/telvine.h"

#include <gtest/gtest.h>

namespace {

using harness::DoorRun;
using harness::Outcome;

Outcome start_up(DoorRun& door) {
    return door.run([] {
        Session.KeepCase = 1; // start-up folds the first answer whatever came before
        Session.LineCount = 9;
        Session.WarnState = 2;
        READCNF("DOOR.CNF");
        INITDOOR();
    });
}

TEST(StartUp, LocalSessionIsReady) {
    DoorRun door; // starts at 09:05:30
    Outcome out = start_up(door);
    ASSERT_EQ(out.how, hw::Ending::Leave) << out.text(); // the body returned

    EXPECT_EQ(Session.CrLf, "\r\n");
    EXPECT_EQ(Session.ExpiredMsg, "\r\n\r\nYour Time Has Expired!\r\n");
    EXPECT_EQ(Session.FiveMinuteMsg, "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n");
    EXPECT_EQ(Session.ClearScreenSeq, "\x1b[2J");
    EXPECT_EQ(Session.KeepCase, 0);
    EXPECT_EQ(Session.LineCount, 0);
    EXPECT_EQ(Session.WarnState, 0);
    EXPECT_EQ(Session.StartTimeText, "09:05");
    EXPECT_NE(Session.SessionStart, 0);
    EXPECT_EQ(Session.SessionStart, Session.ClockNow);
    EXPECT_EQ(Session.LocalMode, 1);
    EXPECT_EQ(Session.UserInfoShown, 1);

    // The window is cleared and the status bar stands in its view of the caller.
    for (int r = 1; r <= 23; ++r) EXPECT_EQ(out.row(r), "") << r;
    EXPECT_EQ(out.row(24).substr(0, 24), " 1 (Local) JOHN Q PUBLIC");
    EXPECT_EQ(out.row(24).substr(67), "09:05  09:05");
    EXPECT_EQ(out.attr(24, 80), 0x70);
    EXPECT_EQ(out.attr(25, 1), 0x70);
    EXPECT_EQ(out.screen.row, 0);
    EXPECT_EQ(out.screen.col, 0);
    EXPECT_TRUE(out.screen.cursor_visible());

    EXPECT_EQ(door.machine.line.opened_port, -1);
    EXPECT_EQ(out.sent, "");
}

// The status bar's start time is the time of day the session began, and it stays while the
// clock beside it moves on, here past midnight.
TEST(StartUp, StatusBarShowsTheTimeTheSessionBegan) {
    DoorRun door(hw::LocalTime{2026, 12, 31, 23, 58, 40, 0});
    std::string at_start, later;
    door.run([&] {
        story::start_up();
        at_start = story::screen_row(24);
        story::clock_at(door, 1000);
        GETKEY(); // the first tick only starts the clock
        story::clock_at(door, 90000);
        GETKEY(); // 00:00:10
        later = story::screen_row(24);
    });
    EXPECT_EQ(Session.StartTimeText, "23:58");
    EXPECT_EQ(at_start.substr(67), "23:58  23:58");
    EXPECT_EQ(later.substr(67), "23:58  00:00");
}

TEST(StartUp, RemoteSessionOpensThePortTheDropFileNames) {
    DoorRun door;
    door.remote(2);
    door.drop[1] = "57600";
    Outcome out = start_up(door);
    ASSERT_EQ(out.how, hw::Ending::Leave) << out.text(); // the body returned
    EXPECT_EQ(Session.LocalMode, 0);
    EXPECT_EQ(door.machine.line.opened_port, 1);
    EXPECT_TRUE(door.machine.line.is_open);
    EXPECT_EQ(door.machine.line.rate, 57600);
    EXPECT_EQ(door.machine.line.data_bits, 8);
    EXPECT_EQ(door.machine.line.parity, 0);
    EXPECT_EQ(out.row(24).substr(0, 12), " 1 (57600) J");
    EXPECT_EQ(out.sent, "\x1b[2J\x1b[H"); // nothing before the clear screen
}

TEST(StartUp, RefusedLineFormatReleasesThePort) {
    DoorRun door;
    door.remote(1);
    door.drop[4] = "14400";
    Outcome out = start_up(door);
    EXPECT_EQ(out.how, hw::Ending::StartupFailure);
    EXPECT_EQ(door.machine.line.opened_port, 0);
    EXPECT_EQ(door.machine.line.closes, 1);
    EXPECT_FALSE(door.machine.line.is_open);
    EXPECT_EQ(Session.LocalMode, 1);
    EXPECT_EQ(out.row(3), "Could Not Initialize Communications Port");
    EXPECT_EQ(out.row(24), ""); // start-up never got to the status bar
    EXPECT_EQ(out.sent, "");
}

// A pseudo-terminal or standard input and output has no rate of its own: whatever the BBS
// wrote on lines 2 and 5 for such a caller (0, a blank, " N", a telnet figure) starts the
// session, and no rate is set.
TEST(StartUp, ALineWithoutARateTakesWhateverRateTheDropFileGives) {
    struct Case {
        const char* connect; // line 2
        const char* port;    // line 5
    } cases[] = {{"0", "0"},         {"", ""},        {" N", " N"},
                 {"14400", "14400"}, {"115200", "N"}, {"0", "999999"}};
    for (const Case& c : cases) {
        DoorRun door;
        door.remote(1);
        door.machine.line.own_rate = false;
        door.drop[1] = c.connect;
        door.drop[4] = c.port;
        Outcome out = start_up(door);
        SCOPED_TRACE(std::string(c.connect) + " / " + c.port);
        EXPECT_EQ(out.how, hw::Ending::Leave) << out.text();
        EXPECT_EQ(Session.LocalMode, 0);
        EXPECT_TRUE(door.machine.line.is_open);
        EXPECT_EQ(door.machine.line.rate, 0);
        EXPECT_EQ(door.machine.line.data_bits, 8);
        EXPECT_EQ(out.sent, "\x1b[2J\x1b[H");
    }
}

// A line that opened but no longer answers when the format is set: no UART there after all.
TEST(StartUp, ALineThatStopsAnsweringReleasesThePort) {
    DoorRun door;
    door.remote(1);
    door.machine.line.answering = false;
    Outcome out = start_up(door);
    EXPECT_EQ(out.how, hw::Ending::StartupFailure);
    EXPECT_EQ(door.machine.line.closes, 1);
    EXPECT_EQ(out.row(3), "Could Not Initialize Communications Port");
    EXPECT_EQ(out.sent, "");
}

// What each drop file tells the machine's line: the port it opens, and whether a socket is
// handed over for it. Only a DOOR32.SYS of a socket door hands one; the others name a port
// alone, which the machine wires (on Linux: the caller on standard input when it is a socket or
// a pipe and the sysop set nothing), and a local session opens none.
TEST(StartUp, EachDropFileNamesThePortItsCallerIsOn) {
    auto lines = [](std::initializer_list<const char*> each, const char* end) {
        std::string text;
        for (const char* line : each) text += std::string(line) + end;
        return text;
    };
    const std::string chain_start = "27\nEDITOR\nBob Marx\n\n25\nM\n100\n10/14/91\n80\n25\n255\n"
                                    "0\n0\n1\n0\n86220\n/bbs/gfiles/\n/bbs/data/\ntoday.log\n"
                                    "bbs.log\n";
    struct Case {
        const char* name;
        std::string bytes;
        int opened_port; // -1: none
        int handed;      // the socket handed over, -1: none
    } cases[] = {
        {"DOOR.SYS", "", 0, -1},
        {"DOOR32.SYS",
         lines({"2", "7", "115200", "Synchronet 3.20a", "14", "Jane Smith", "Jaybird", "50", "45",
                "1", "3"},
               "\n"),
         0, 7},
        {"DOOR32.SYS",
         lines({"1", "0", "19200", "Some BBS", "1", "A B", "a", "1", "9", "1", "1"}, "\r\n"), 0,
         -1},
        {"DOOR32.SYS",
         lines(
             {"0", "0", "0", "Mystic BBS v1.12 A48", "1", "Sysop", "Sysop", "255", "60", "1", "1"},
             "\r\n"),
         -1, -1},
        {"DORINFO1.DEF",
         lines({"Vertrauen", "Digital", "Man", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH",
                "ANYTOWN, CA", "1", "50", "45", "-1"},
               "\r\n"),
         0, -1},
        {"DORINFO2.DEF",
         lines({"My BBS", "SYSOP", "", "COM2", "0 BAUD,N,8,1", "0", "ANN", "", "", "1", "20", "60"},
               "\n"),
         1, -1},
        {"DORINFO1.DEF",
         lines({"My BBS", "SYSOP", "", "COM0", "0 BAUD,N,8,1", "0", "MADONNA", "", "", "0", "255",
                "60"},
               "\n"),
         -1, -1},
        {"CHAIN.TXT", chain_start + "2400\n0\nHome BBS\nPat Marr\n64000\n0\n0\n0\n0\n0\n8N1\n", 0,
         -1},
        {"CHAIN.TXT", chain_start + "KB\n0\nHome BBS\nPat Marr\n64000\n0\n0\n0\n0\n0\n8N1\n", -1,
         -1},
    };
    for (const Case& c : cases) {
        DoorRun door;
        door.machine.line.own_rate = false;
        if (c.bytes.empty()) {
            door.remote(1);
        } else {
            door.write_drop = false;
            door.dir.write(c.name, c.bytes);
        }
        const Outcome out = start_up(door);
        SCOPED_TRACE(std::string(c.name) + ": " + c.bytes.substr(0, 12));
        EXPECT_EQ(out.how, hw::Ending::Leave) << out.text();
        EXPECT_EQ(door.machine.line.opened_port, c.opened_port);
        EXPECT_EQ(door.machine.line.handed.descriptor, c.handed);
        if (c.handed >= 0) {
            EXPECT_EQ(door.machine.line.handed.port, 0);
        }
    }
}

TEST(StartUp, MissingDropFileEndsBeforeTheClockMoves) {
    DoorRun door;
    door.write_drop = false;
    Outcome out = start_up(door);
    EXPECT_EQ(out.how, hw::Ending::StartupFailure);
    EXPECT_EQ(out.row(3), "Could Not Read DOOR.SYS");
    EXPECT_EQ(out.attr(3, 1), 0x0E); // the bright yellow written before the drop file is read
    EXPECT_EQ(out.row(24), "");
    EXPECT_EQ(out.ended_ms, 0);
    EXPECT_EQ(Session.LocalMode, 1);
}

} // namespace
