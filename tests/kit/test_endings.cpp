// How sessions end: the goodbye and the way back to the BBS, the caller's modem hanging up at a
// prompt, during output and during the goodbye itself, and the error exit.
#include "kit_story.h"

#include "wall/door.h"

#include "scrawlix/carrier.h"
#include "scrawlix/leave.h"
#include "scrawlix/telvine.h"
#include "scrawlix/wait.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/serial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using harness::DoorRun;
using harness::Outcome;

struct LeaveCase {
    const char* story;
    bool remote, ansi;
    const char* bbs_name;
    std::string sent; // everything the caller received, clear screen included
    const char* goodbye;
};

const LeaveCase leave_cases[] = {
    {"an ANSI caller", true, true, "Test BBS",
     "\x1b[2J\x1b[H\x1b[0;1;33m\r\n\r\nReturning to Test BBS.\r\n", "Returning to Test BBS."},
    {"a plain caller gets no colour", true, false, "Test BBS",
     "\x0c\r\n\r\nReturning to Test BBS.\r\n", "Returning to Test BBS."},
    {"a BBS without a name", true, true, "", "\x1b[2J\x1b[H\x1b[0;1;33m\r\n\r\nReturning to .\r\n",
     "Returning to ."},
    {"a local session", false, true, "Test BBS", "", "Returning to Test BBS."},
};

TEST(Leave, SaysGoodbyeAndReturnsTheCallerToTheBbs) {
    for (const LeaveCase& c : leave_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        if (c.remote) story::remote_caller(door, c.ansi);
        door.cnf = std::string(".\r\n") + c.bbs_name + "\r\n0\r\n";
        int64_t left_at = -1;
        Outcome out = door.run([&] {
            story::start_up();
            left_at = door.machine.now_ms();
            LEAVE();
        });
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_EQ(out.sent, c.sent);
        EXPECT_EQ(out.row(3), c.goodbye);
        EXPECT_EQ(out.screen.row, 0); // the cursor back at row 1, column 1
        EXPECT_EQ(out.screen.col, 0);
        EXPECT_EQ(door.machine.line.closes, c.remote ? 1 : 0);
        EXPECT_FALSE(door.machine.line.is_open);
        EXPECT_GE(out.ended_ms - left_at, 499); // the goodbye's second, as the clock counts it
        EXPECT_LE(out.ended_ms - left_at, 1000);
    }
}

std::string numbered(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "Line %02d", n);
    return text;
}

// The caller's modem hangs up at 5 s while the door waits for a key or sleeps, at each place
// the door waits: the line wakes the wait and the session ends through LOSTCARRIER within a
// second, with nothing more sent. Where the door does not wait for the caller (SCROLL runs) the
// hang-up is found once that ends, at the next byte sent.
TEST(LostCarrier, IsFoundWhileTheDoorWaits) {
    struct Case {
        const char* place;
        std::function<void(DoorRun&)> script; // before the run: what else happens
        std::function<void()> wait;           // after start-up: where the door is at 5 s
        int64_t found_ms;
    };
    const auto pause = [] { PAUSE(); };
    const Case cases[] = {
        {"the pause", {}, pause, 5000},
        {"the pause, with line noise at 8 s", [](DoorRun& d) { d.machine.caller_at(8000, "~"); },
         pause, 5000},
        {"the MORE prompt",
         {},
         [] {
             Session.PagingEnabled = 1;
             Session.DisplayMode = 1;
             Session.PageLength = 3;
             Session.LineCount = 0;
             for (int n = 1; n <= 10; ++n) DISPLAY(numbered(n), 0, 1);
         },
         5000},
        {"the line editor",
         {},
         [] {
             Text line(70, ' ');
             GETLINE(line);
         },
         5000},
        {"the line editor, half a line typed", [](DoorRun& d) { d.machine.caller_at(1000, "ha"); },
         [] {
             Text line(70, ' ');
             GETLINE(line);
         },
         5000},
        {"the chat (which the sysop would end at 60 s)",
         [](DoorRun& d) {
             d.machine.key_at(1000, harness::F10);
             d.machine.key_at(60000, harness::Esc);
         },
         pause, 5000},
        {"WAIT", {}, [] { WAIT(30); }, 5000},
        {"SCROLL, which runs until 12 s",
         {},
         [] {
             hw::machine().shell->run("/C SCROLL", {});
             DISPLAY("after SCROLL", 0, 1);
         },
         12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        DoorRun door;
        story::remote_caller(door);
        door.machine.carrier_drop_at(5000);
        door.machine.shell.action = [&door](const std::string&,
                                            const std::function<void(const char*, size_t)>&) {
            door.machine.advance_to(12000);
            return hw::Shell::Result{};
        };
        if (c.script) c.script(door);
        size_t sent_before_drop = 0;
        door.machine.call_at(4999, [&] { sent_before_drop = door.machine.line.sent.size(); });
        Outcome out = door.run([&] {
            story::start_up();
            c.wait();
        });
        EXPECT_EQ(out.how, hw::Ending::LostCarrier);
        if (c.found_ms == 5000) {
            EXPECT_EQ(out.sent.size(), sent_before_drop) << out.sent;
        }
        EXPECT_TRUE(out.shows("Lost Carrier!")) << out.text();
        EXPECT_EQ(out.sent.find("after SCROLL"), std::string::npos);
        EXPECT_EQ(door.machine.line.closes, 1);
        EXPECT_GE(out.ended_ms, c.found_ms);
        EXPECT_LE(out.ended_ms, c.found_ms + 1000);
    }
}

TEST(LostCarrier, CutsOutputShortAfterTheLocalCopy) {
    DoorRun door;
    story::remote_caller(door, true, "2400"); // 37.5 ms a line
    door.machine.carrier_drop_at(120);        // while "Line 03" is on the wire
    Outcome out = door.run([&] {
        story::start_up();
        for (int n = 1; n <= 20; ++n) DISPLAY(numbered(n), 0, 1);
    });
    EXPECT_EQ(out.how, hw::Ending::LostCarrier);
    EXPECT_EQ(out.sent, "\x1b[2J\x1b[HLine 01\r\nLine 02\r\nLine 03");
    // The line end that found the carrier gone had already been shown locally.
    EXPECT_EQ(out.row(3), "Line 03");
    EXPECT_EQ(out.row(4), "");
    EXPECT_EQ(out.row(6), "Lost Carrier!");
    EXPECT_FALSE(out.shows("Line 04"));
    EXPECT_EQ(door.machine.line.closes, 1);
    EXPECT_EQ(Session.LocalMode, 1);
}

TEST(LostCarrier, CutsTheGoodbyeShort) {
    DoorRun door;
    story::remote_caller(door, false); // no colour first: the goodbye line is the first piece
    int64_t left_at = -1;
    Outcome out = door.run([&] {
        story::start_up();
        story::carrier_drops(door);
        left_at = door.machine.now_ms();
        LEAVE();
    });
    EXPECT_EQ(out.how, hw::Ending::LostCarrier);
    EXPECT_EQ(out.sent, "\x0c");
    EXPECT_EQ(out.row(3), "Returning to Test BBS."); // shown locally before the line refused it
    EXPECT_EQ(out.row(6), "Lost Carrier!");
    EXPECT_EQ(door.machine.line.closes, 1);
    EXPECT_EQ(out.ended_ms, left_at); // the goodbye's second is not waited
}

TEST(ErrorTrap, ShowsTheNumberOnBothSidesThenWaitsBeforeReleasingTheLine) {
    DoorRun door;
    story::remote_caller(door);
    int64_t failed_at = -1;
    Outcome out = door.run([&] {
        story::start_up();
        failed_at = door.machine.now_ms();
        // The caller types during the wait: the line is still open to receive it.
        door.machine.caller_at(failed_at + 3000, "?");
        hw::raise_error(hw::err::FileNotFound);
    });
    EXPECT_EQ(out.how, hw::Ending::ErrorExit);
    EXPECT_EQ(out.error_number, 53);
    const std::string line = "Error in Module TELVINE. Error # =  53";
    EXPECT_EQ(out.sent, "\x1b[2J\x1b[H\r\n\r\n" + line + "\r\n\r\n");
    EXPECT_EQ(out.row(3), line);
    EXPECT_EQ(door.machine.line.closes, 1);
    EXPECT_EQ(hw::receive_ring().count(), 1u);
    EXPECT_GE(out.ended_ms - failed_at, 4500);
    EXPECT_LE(out.ended_ms - failed_at, 5000);
}

TEST(ErrorTrap, TheCarrierCanBeLostWhileTheErrorGoesOut) {
    DoorRun door;
    story::remote_caller(door);
    Outcome out = door.run([&] {
        story::start_up();
        story::carrier_drops(door);
        hw::raise_error(hw::err::DiskFull);
    });
    EXPECT_EQ(out.how, hw::Ending::LostCarrier);
    EXPECT_EQ(out.sent, "\x1b[2J\x1b[H");
    EXPECT_EQ(out.row(3), "Error in Module TELVINE. Error # =  61");
    EXPECT_EQ(out.row(7), "Lost Carrier!");
    EXPECT_EQ(door.machine.line.closes, 1);
    EXPECT_LT(out.ended_ms, 100); // no five-second wait
}

// The caller hangs up during an ending's own pause: the ending goes on as it began, to its last
// step (the local cursor home after the goodbye), and no lost carrier takes its place on the
// sysop's screen or in the log.
TEST(Endings, AHangUpDuringAnEndingsPauseLeavesTheEndingAsItWas) {
    struct Case {
        const char* pause;
        std::function<void(DoorRun&, int64_t)> script; // at the start, given the time then
        std::function<void()> body;
        int64_t gone_ms; // when the caller hangs up, from the start
        int64_t ends_from_ms, ends_by_ms;
        hw::Ending how;
        std::vector<std::string> shown; // on the sysop's screen, in this order
    };
    const auto pause = [] { PAUSE(); };
    const Case cases[] = {
        {"LEAVE's second",
         {},
         [] { LEAVE(); },
         500,
         500,
         1000,
         hw::Ending::Leave,
         {"Returning to Test BBS."}},
        {"the two seconds after F8",
         [](DoorRun& d, int64_t t0) { d.machine.key_at(t0 + 100, harness::F8); },
         pause,
         1100,
         2100,
         4100,
         hw::Ending::Leave,
         {"Returning You To The BBS", "Returning to Test BBS."}},
        {"the two seconds after the idle notice",
         {},
         [] {
             Text line(70, ' ');
             GETLINE(line);
         },
         242000,
         242000,
         245000,
         hw::Ending::Leave,
         {"No Response In 4 Minutes!", "Returning to Test BBS."}},
        {"ERRORTRAP's five seconds",
         {},
         [] { hw::raise_error(hw::err::FileNotFound); },
         2000,
         4500,
         5000,
         hw::Ending::ErrorExit,
         {"Error in Module TELVINE. Error # =  53"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pause);
        DoorRun door;
        story::remote_caller(door);
        int64_t t0 = -1;
        Outcome out = door.run([&] {
            story::start_up();
            t0 = door.machine.now_ms();
            if (c.script) c.script(door, t0);
            door.machine.carrier_drop_at(t0 + c.gone_ms);
            c.body();
        });
        EXPECT_EQ(out.how, c.how);
        EXPECT_FALSE(out.shows("Lost Carrier!")) << out.text();
        size_t at = 0;
        for (const std::string& text : c.shown) {
            at = out.text().find(text, at);
            EXPECT_NE(at, std::string::npos) << text << "\n" << out.text();
        }
        for (const std::string& line : door.machine.log.lines)
            EXPECT_EQ(line.find("lost carrier"), std::string::npos) << line;
        if (c.how == hw::Ending::Leave) {
            EXPECT_EQ(out.screen.row, 0); // the goodbye's last step: the cursor home
            EXPECT_EQ(out.screen.col, 0);
        }
        EXPECT_EQ(door.machine.line.closes, 1);
        EXPECT_GE(out.ended_ms - t0, c.ends_from_ms);
        EXPECT_LE(out.ended_ms - t0, c.ends_by_ms);
    }
}

// Every way a run can end is caught as what it is, however deep it starts and whatever a
// routine on the way catches for itself.
struct EndingCase {
    const char* story;
    void (*body)();
    hw::Ending how;
    int error;
};

const EndingCase ending_cases[] = {
    {"LEAVE", [] { LEAVE(); }, hw::Ending::Leave, 0},
    {"LOSTCARRIER", [] { LOSTCARRIER(); }, hw::Ending::LostCarrier, 0},
    {"a file error", [] { hw::raise_error(hw::err::PermissionDenied); }, hw::Ending::ErrorExit, 70},
    {"memory runs out", [] { throw std::bad_alloc(); }, hw::Ending::ErrorExit, 7},
    {"some other library failure", [] { throw std::runtime_error("?"); }, hw::Ending::ErrorExit, 5},
    {"something thrown that is no library failure", [] { throw 42; }, hw::Ending::ErrorExit, 5},
    {"LEAVE inside a catch of library failures",
     [] {
         try {
             LEAVE();
         } catch (const std::exception&) {
         }
     },
     hw::Ending::Leave, 0},
    {"a file error inside a catch of library failures",
     [] {
         try {
             hw::raise_error(hw::err::FileNotFound);
         } catch (const std::exception&) {
         }
     },
     hw::Ending::ErrorExit, 53},
};

TEST(Endings, EveryEndingIsCaughtAsWhatItIs) {
    for (const EndingCase& c : ending_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        Outcome out = door.run([&] {
            story::start_up();
            c.body();
        });
        EXPECT_EQ(out.how, c.how);
        EXPECT_EQ(out.error_number, c.error);
        EXPECT_EQ(door.machine.line.closes, 1); // the line is released on every way out
    }
}

// The caller stops reading and the time limit or the idle guard then ends the session. The
// ending's own output is held in turn; the check of a held send must not find the time used up
// again and start a second ending inside the first: one notice and one goodbye.
TEST(Endings, AHeldSendNeverStartsASecondEnding) {
    const std::string expired = "Your Time Has Expired!", idle = "No Response In 4 Minutes!";
    {
        SCOPED_TRACE("the time limit; the caller stops reading while its notice goes out");
        DoorRun door;
        story::remote_caller(door, true, "300"); // the notice takes about a second
        door.drop[18] = "2";
        door.machine.caller_at(1000, "k");
        Outcome out = door.run([&] {
            story::start_up();
            PAUSE(); // the time limit holds from the first key poll on
            story::clock_at(door, 121000);
            door.machine.cts_at(121300, false);
            TIMELEFT();
        });
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_EQ(story::occurrences(out.text(), expired), 1) << out.text();
        EXPECT_EQ(story::occurrences(out.text(), "Returning to Test BBS."), 1) << out.text();
        EXPECT_LE(out.ended_ms, 121000 + 5000);
        EXPECT_EQ(door.machine.line.closes, 1);
    }
    {
        SCOPED_TRACE("the idle guard; the caller stopped reading after the last echo");
        DoorRun door;
        story::remote_caller(door);
        door.machine.caller_at(1000, "a"); // echoed at once
        door.machine.cts_at(1200, false);  // and from here nothing is read
        Outcome out = door.run([&] {
            story::start_up();
            Text mark(70, ' ');
            GETLINE(mark);
        });
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_EQ(story::occurrences(out.text(), idle), 1) << out.text();
        EXPECT_EQ(story::occurrences(out.text(), "Returning to Test BBS."), 1) << out.text();
        EXPECT_GE(out.ended_ms, 241000);
        EXPECT_LE(out.ended_ms, 250000);
        EXPECT_EQ(door.machine.line.closes, 1);
    }
}

} // namespace
