// How sessions end: the goodbye and the way back to the BBS, the caller's modem hanging up at a
// prompt, during output and during the goodbye itself, and the error exit.
#include "kit_story.h"

#include "wall/door.h"

#include "kit/carrier.h"
#include "kit/leave.h"
#include "kit/telvine.h"

#include "hw/machine/ending.h"
#include "hw/serial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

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

// The caller's modem hangs up at 5 s while the door waits at a pause. The door only finds out
// when it next takes a byte from the line or sends one.
TEST(LostCarrier, IsFoundAtTheNextByteTakenOrSent) {
    struct {
        const char* story;
        int64_t noise_ms; // a byte of line noise after the hang-up; 0 = none
        int64_t found_ms;
    } cases[] = {
        {"line noise is taken at 8 s", 8000, 8000},
        {"nothing comes: the idle guard's notice is the next byte sent", 0, 240500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        door.machine.carrier_drop_at(5000);
        if (c.noise_ms) door.machine.caller_at(c.noise_ms, "~");
        std::string sent_at_prompt;
        Outcome out = door.run([&] {
            story::start_up();
            PAUSE();
        });
        EXPECT_EQ(out.how, hw::Ending::LostCarrier);
        // Nothing after the pause prompt reached the line.
        const std::string prompt_end = "\x1b[0m ";
        EXPECT_EQ(out.sent.rfind(prompt_end), out.sent.size() - prompt_end.size());
        EXPECT_TRUE(out.shows("Lost Carrier!")) << out.text();
        EXPECT_EQ(door.machine.line.closes, 1);
        EXPECT_GE(out.ended_ms, c.found_ms); // and no wait after it
        EXPECT_LE(out.ended_ms, c.found_ms + 50);
    }
}

std::string numbered(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "Line %02d", n);
    return text;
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

} // namespace
