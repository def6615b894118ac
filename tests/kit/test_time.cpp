// The session's time as the caller and the sysop live it: the minutes the BBS granted running
// out, the five-minute warning, the idle guard, the clock on the status bar, and the minutes
// given back for the sysop's interruptions. The scripted session starts at 09:05:30.00, and a
// clock reading rounds to the nearest second, so the reading 30 comes at 29.5 s.
#include "kit_story.h"

#include "scrawlix/gettime.h"
#include "scrawlix/status.h"
#include "scrawlix/telvine.h"
#include "scrawlix/timcred.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using harness::DoorRun;
using harness::Outcome;

const std::string Expired = "Your Time Has Expired!";
const std::string Warning = "You Have Less Than 5 Minutes Left!";

// The caller, or in a local session the sysop, answers a pause at `ms`.
void answer_at(DoorRun& door, bool remote, int64_t ms) {
    if (remote)
        door.machine.caller_at(ms, "k");
    else
        door.machine.type_at(ms, "k");
}

int warnings_on_screen() {
    int n = 0;
    for (int r = 1; r <= 23; ++r) n += story::screen_row(r) == Warning;
    return n;
}

struct LimitCase {
    const char* story;
    bool remote;
    const char* granted;
    int64_t answer_ms;
    bool expired, warned;
};

const LimitCase limit_cases[] = {
    {"one minute, answered at 29.4 s: 0.52 minutes left round to 1", true, "1", 29400, false, true},
    {"one minute, answered at 29.6 s: 0.5 minutes left round to 0", true, "1", 29600, true, true},
    {"a local session runs out the same way, unwarned", false, "1", 29600, true, false},
    {"no minutes at all: the first poll ends it", true, "0", 1000, true, false},
};

TEST(TimeLimit, GrantedMinutesRunOutAtThePause) {
    for (const LimitCase& c : limit_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        if (c.remote) story::remote_caller(door);
        door.drop[18] = c.granted;
        answer_at(door, c.remote, c.answer_ms);
        Outcome out = door.run([&] {
            story::start_up();
            PAUSE();
        });
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_EQ(out.shows(Expired), c.expired) << out.text();
        EXPECT_EQ(out.shows(Warning), c.warned) << out.text();
        EXPECT_EQ(out.sent.find(Warning) != std::string::npos, c.remote && c.warned);
        if (c.expired) {
            // Found before the answer came; then the red notice and the way back to the BBS.
            EXPECT_LE(out.ended_ms, c.answer_ms + 1000);
            const std::string notice = "\x1b[0;1;31m\r\n\r\n" + Expired +
                                       "\r\n\x1b[0;1;33m\x1b[0;1;33m\r\n\r\nReturning to ";
            EXPECT_EQ(out.sent.find(notice) != std::string::npos, c.remote);
        }
    }
}

TEST(TimeLimit, FiveMinuteWarningComesOnceAt271Seconds) {
    for (bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        DoorRun door;
        if (remote) story::remote_caller(door);
        door.drop[18] = "10";
        // Each pause is answered within the idle limit of the one before.
        for (int64_t ms : {200000, 270400, 270600, 300000}) answer_at(door, remote, ms);
        int by_270_4 = -1, by_270_6 = -1, by_300 = -1;
        door.run([&] {
            story::start_up();
            PAUSE();
            PAUSE(); // 270 s: 5.5 minutes left round to 6
            by_270_4 = warnings_on_screen();
            PAUSE(); // 271 s: 5.48 round to 5
            by_270_6 = warnings_on_screen();
            PAUSE();
            by_300 = warnings_on_screen();
        });
        EXPECT_EQ(by_270_4, 0);
        EXPECT_EQ(by_270_6, remote ? 1 : 0);
        EXPECT_EQ(by_300, remote ? 1 : 0);
        EXPECT_EQ(story::occurrences(door.machine.line.sent, Warning), remote ? 1 : 0);
        EXPECT_EQ(Session.WarnState, remote ? 2 : 0);
    }
}

TEST(TimeLimit, TheTopGrantPlusFiveMinutesDoesNotWrap) {
    DoorRun door;
    story::remote_caller(door);
    door.drop[18] = "32767"; // as BBSes write it for their sysops
    door.machine.key_at(1000, harness::Up);
    door.machine.caller_at(2000, "k");
    Outcome out = door.run([&] {
        story::start_up();
        PAUSE();
    });
    EXPECT_FALSE(out.shows(Expired));
    EXPECT_EQ(out.sent.find(Expired), std::string::npos);
    EXPECT_EQ(Session.TimeAdjust, 5);
    EXPECT_EQ(Session.MinutesRemaining, 32767); // 32772 kept within the field
    EXPECT_GE(out.ended_ms, 2000);              // the caller's answer ended the pause
}

TEST(IdleGuard, EndsTheSessionAfterMoreThan240Seconds) {
    for (int64_t answer : {240400, 240600}) {
        const bool idle = answer > 240500; // the reading 241 comes at 240.5 s
        SCOPED_TRACE(answer);
        DoorRun door;
        story::remote_caller(door);
        door.machine.caller_at(answer, "k");
        bool answered = false;
        Outcome out = door.run([&] {
            story::start_up();
            PAUSE();
            answered = true;
        });
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_EQ(answered, !idle);
        const std::string notice = "\x1b[0;1;31m\r\n\r\nNo Response In 4 Minutes!\r\n\x07"
                                   "\x1b[0;1;33m\x1b[0;1;33m\r\n\r\nReturning to Test BBS.\r\n";
        EXPECT_EQ(out.sent.find(notice) != std::string::npos, idle) << out.sent;
        if (idle) {
            // Two seconds for the notice and the goodbye's second.
            EXPECT_GE(out.ended_ms, 240500 + 2000);
            EXPECT_LE(out.ended_ms, 240500 + 3250);
        }
    }
}

// On a slow line the five-minute warning takes more than a second on the wire. Given just
// before the idle deadline, it passes the deadline before the prompt waits again: the wait must
// not sleep past a deadline that is already there, and the notice follows the warning at once.
TEST(IdleGuard, SpeaksOnTimeAfterSlowOutputPassedItsDeadline) {
    DoorRun door;
    story::remote_caller(door, true, "300"); // 40 bytes of warning: 1.33 s on the wire
    door.drop[18] = "10";                    // the warning at the reading 271 (270.5 s)
    // Looked at only twice: every scripted event wakes a waiting door.
    bool warned = false, spoke_early = true, spoke_on_time = false;
    Long idle_from = -1;
    door.machine.call_at(271400, [&] {
        idle_from = kit::seconds_between(Session.LastKeyTime, Session.SessionStart);
        warned = door.machine.line.sent.find(Warning) != std::string::npos;
        spoke_early = door.machine.line.sent.find("No Response") != std::string::npos;
    });
    door.machine.call_at(272200, [&] {
        spoke_on_time = door.machine.line.sent.find("No Response") != std::string::npos;
    });
    Outcome out = door.run([&] {
        story::start_up();
        // The pause's prompt (52 bytes) ends at 30.73 s: its idle reading is 272 (271.5 s).
        story::clock_at(door, 29000);
        PAUSE();
    });
    EXPECT_EQ(out.how, hw::Ending::Leave);
    ASSERT_EQ(idle_from, 31);
    EXPECT_TRUE(warned) << "the warning was on the wire across the idle deadline";
    EXPECT_FALSE(spoke_early);
    // The warning left the wire at about 271.85 s.
    EXPECT_TRUE(spoke_on_time) << out.text();
}

// A caller who walks away from a prompt is sent back about 241 seconds after the prompt began
// to wait, whatever the page length: the idle notice's own line end is no page end that stops
// for another prompt. The BBS granted all the time there is, so only the idle guard can end it.
TEST(IdleGuard, EndsAPromptAtAnyPageLength) {
    const struct {
        const char* prompt;
        Int display_mode; // 0: no file is shown
        const char* text;
    } prompts[] = {
        {"the MORE prompt of a file display", 1, "MORE - "},
        {"the pause of a file shown without abort keys", 2, "Press ["},
        {"a pause outside a file display", 0, "Press ["},
    };
    const std::string notice = "No Response In 4 Minutes!";
    for (const char* page_length : {"1", "2", "0", "-3"}) {
        for (const auto& p : prompts) {
            SCOPED_TRACE(std::string(p.prompt) + ", page length " + page_length);
            DoorRun door;
            story::remote_caller(door);
            door.drop[18] = "32767";
            door.drop[20] = page_length;
            bool went_on = false;
            int64_t waited_from = 0;
            Outcome out = door.run([&] {
                story::start_up();
                if (p.display_mode == 0) {
                    waited_from = door.machine.now_ms();
                    PAUSE();
                } else {
                    // As the text file display runs a file: at page length 0 the caller's
                    // Ctrl-K brings the prompt at the first line end.
                    Session.PagingEnabled = 1;
                    Session.DisplayMode = p.display_mode;
                    if (Session.PageLength == 0) story::caller_sends(door, "\x0b");
                    waited_from = door.machine.now_ms();
                    DISPLAY("Line 1", 0, 1);
                    DISPLAY("Line 2", 0, 1);
                }
                went_on = true;
            });
            EXPECT_EQ(out.how, hw::Ending::Leave);
            EXPECT_FALSE(went_on);
            EXPECT_EQ(story::occurrences(out.sent, notice), 1);
            EXPECT_EQ(story::occurrences(out.sent, p.text), 1);
            EXPECT_EQ(story::occurrences(out.sent, "Returning to Test BBS."), 1);
            // The guard at 241 seconds, two for the notice, one for the goodbye.
            EXPECT_GE(out.ended_ms, waited_from + 240500 + 2000);
            EXPECT_LE(out.ended_ms, waited_from + 240500 + 3250);
        }
    }
}

// Columns 75-79 of row 24: the time of day in the user-information view.
std::string status_clock() {
    return story::screen_row(24).substr(74, 5);
}

// The door looks at its keys at `ms` with nothing waiting, as every waiting loop does.
void poll_at(DoorRun& door, int64_t ms) {
    story::clock_at(door, ms);
    GETKEY();
}

TEST(StatusClock, RefreshesAMinuteAfterTheLastRefreshInTheUserView) {
    DoorRun door;
    story::remote_caller(door);
    std::string at_70, at_129, at_130, at_250_row, caller_view;
    int16_t cursor_before = -1, cursor_after = -2;
    size_t sent_before = 0, sent_after = 1;
    door.run([&] {
        story::start_up(); // 09:05:30: the bar shows 09:05
        sent_before = story::mark(door);
        cursor_before = GETCURSOR();
        poll_at(door, 70000); // 09:06:40, the first tick: it only starts the clock
        at_70 = status_clock();
        poll_at(door, 129000); // 09:07:39, 59 seconds after the first tick
        at_129 = status_clock();
        poll_at(door, 130000); // 09:07:40
        at_130 = status_clock();
        cursor_after = GETCURSOR();
        story::sysop_presses(door, harness::PgDn);
        GETKEY();
        caller_view = story::screen_row(24);
        poll_at(door, 250000); // 09:09:40, a minute and more since the refresh
        at_250_row = story::screen_row(24);
        sent_after = story::mark(door);
    });
    EXPECT_EQ(at_70, "09:05");
    EXPECT_EQ(at_129, "09:05");
    EXPECT_EQ(at_130, "09:07");
    EXPECT_EQ(cursor_after, cursor_before);
    EXPECT_EQ(at_250_row, caller_view); // the caller's details stay untouched
    EXPECT_EQ(sent_after, sent_before); // the clock is the sysop's alone
}

// A door waiting at a pause for a caller who sends nothing sleeps until something of its own is
// due, and each thing still comes on time: the status bar's clock a minute after its last
// refresh (only while the sysop's screen is there to be looked at), a serial port's carrier
// once a second, and the idle guard's notice when the reading 241 comes at 240.5 s.
TEST(WaitingDoor, WakesOnlyWhenSomethingIsDue) {
    struct Case {
        const char* story;
        bool screen_looked_at, serial_port;
        int most_waits, fewest_waits; // before the idle guard speaks
    } cases[] = {
        {"headless on a line without a rate", false, false, 8, 1},
        {"the sysop's screen looked at", true, false, 12, 4},
        {"a serial port", false, true, 245, 235},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        door.machine.line.own_rate = c.serial_port;
        door.machine.console.keyboard_here = c.screen_looked_at;
        int64_t waits = -1;
        std::string clock_at_59_4, clock_at_59_6;
        door.machine.call_at(59400, [&] { clock_at_59_4 = status_clock(); });
        door.machine.call_at(59600, [&] { clock_at_59_6 = status_clock(); });
        door.machine.call_at(240400, [&] { waits = door.machine.waits; });
        Outcome out = door.run([&] {
            story::start_up(); // 09:05:30; the pause's first poll starts the status clock
            PAUSE();
        });
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_TRUE(out.shows("No Response In 4 Minutes!")) << out.text();
        EXPECT_GE(out.ended_ms, 240500 + 2000);
        EXPECT_LE(out.ended_ms, 240500 + 3250);
        EXPECT_LE(waits, c.most_waits);
        EXPECT_GE(waits, c.fewest_waits);
        EXPECT_EQ(clock_at_59_4, "09:05");
        // Unlooked at, the model's clock is brought up to date only at the next wake.
        if (c.screen_looked_at) {
            EXPECT_EQ(clock_at_59_6, "09:06");
        }
    }
}

// What came with one wake-up is taken at once, not one wait apart, also behind what gives the
// line editor no key: a NUL from the caller, or the sysop's Down (five minutes less) ahead of
// keys pressed together (a paste, a sequence the decoder gave as several words).
TEST(WaitingDoor, WhatCameWithOneWakeUpIsTakenWithoutAWait) {
    struct Case {
        const char* story;
        bool sysop_types;
    } cases[] = {{"the caller's bytes behind a NUL", false},
                 {"the sysop's keys behind three Downs", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        door.machine.line.own_rate = false;
        door.machine.console.keyboard_here = c.sysop_types;
        if (c.sysop_types) {
            for (int i = 0; i < 3; ++i) door.machine.key_at(1000, harness::Down);
            door.machine.type_at(1000, "AB\r");
        } else {
            door.machine.caller_at(1000, std::string("A\0\0B\r", 5));
        }
        Text line(70, ' ');
        int64_t done_ms = -1;
        door.run([&] {
            story::start_up();
            GETLINE(line);
            done_ms = door.machine.now_ms();
        });
        EXPECT_EQ(line, "AB");
        EXPECT_GE(done_ms, 1000);
        EXPECT_LE(done_ms, 1010);
    }
}

// The sysop's Up and Down give no key, but the minutes they change are the time limit's at
// once: the wait after them is short, and the five-minute warning and the end come on time.
TEST(WaitingDoor, TheTimeLimitEndsTheWaitOnTime) {
    DoorRun door;
    story::remote_caller(door);
    door.machine.line.own_rate = false;
    door.machine.console.keyboard_here = false;
    door.drop[18] = "10";
    door.machine.key_at(1000, harness::Down); // five minutes in all from here
    door.machine.caller_at(200000, "k");      // the idle guard stays out of it
    Long minutes_at_1_1 = -1;
    door.machine.call_at(1100, [&] { minutes_at_1_1 = Session.MinutesRemaining; });
    Outcome out = door.run([&] {
        story::start_up();
        PAUSE();
        PAUSE();
    });
    EXPECT_EQ(minutes_at_1_1, 5);
    EXPECT_TRUE(out.shows(Warning)) << out.text();
    // 0.5 minutes left at the reading of 270 s (which comes at 269.5 s) round to 0.
    EXPECT_TRUE(out.shows(Expired)) << out.text();
    EXPECT_GE(out.ended_ms, 269500 + 1000);
    EXPECT_LE(out.ended_ms, 269500 + 2000);
}

struct CreditCase {
    Long adjust_before;
    int64_t seconds;
    Long adjust_after;
};

TEST(TimCred, GivesBackTheSysopsMinutesRoundedHalfToEven) {
    const CreditCase cases[] = {
        {0, 90, 2},  // 1.5 rounds to 2
        {0, 150, 2}, // 2.5 rounds to 2
        {1, 90, 2},  // 2.5 as a whole rounds to 2: one minute given
        {0, 29, 0},  {0, 31, 1}, {-5, 600, 5},
    };
    for (const CreditCase& c : cases) {
        // Every mode but 1 ends the interval and credits it, not only 0.
        for (int mode : {0, 2, -1}) {
            SCOPED_TRACE(std::to_string(c.adjust_before) + " + " + std::to_string(c.seconds) +
                         " s, mode " + std::to_string(mode));
            DoorRun door;
            Long after = 99;
            door.run([&] {
                story::start_up();
                Session.TimeAdjust = c.adjust_before;
                story::clock_at(door, 10000);
                TIMCRED(1); // the sysop takes over
                story::clock_at(door, 10000 + c.seconds * 1000);
                TIMCRED(mode); // and hands back
                after = Session.TimeAdjust;
            });
            EXPECT_EQ(after, c.adjust_after);
        }
    }
}

TEST(TimCred, TheTimeCanRunOutWhenTheCreditEnds) {
    DoorRun door;
    door.drop[18] = "1";
    Outcome out = door.run([&] {
        story::start_up();
        TIMCRED(1);
        story::clock_at(door, 100000); // 100 s: 1.67 minutes given back, 1.67 used
        TIMCRED(0);                    // 1 + 2 - 1.67 = 1.33: still in time
        story::clock_at(door, 150000);
        TIMCRED(1);
        story::clock_at(door, 160000);
        TIMCRED(0); // 3 + 0 - 2.67 = 0.33: over
    });
    EXPECT_TRUE(out.shows(Expired));
    EXPECT_EQ(Session.TimeAdjust, 2);
}

} // namespace
