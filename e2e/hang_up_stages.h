// The points of a session at which the hang-up tests' caller hangs up, on a serial line and on a
// socket alike, and what the door must have done by its end: "Lost Carrier!" with exit code 0,
// the wall whole (as it was, or with the whole mark and its signature), no goodbye line. Where
// the caller hangs up while the door only waits for a key, the line wakes the wait: the door
// ends within 5 seconds, not when the idle guard speaks.
#pragma once

#include "caller.h"
#include "remote_flow.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace e2e::remote {

inline const std::string HangUpMark = "Gone in a flash";

inline bool to_the_question(Dialogue& d, bool pages) {
    if (!d.expect(Pause)) return false;
    d.say(" ");
    if (pages) {
        if (!d.expect(More)) return false;
        d.say("C");
    }
    if (!d.expect(Pause)) return false;
    d.say(" ");
    return d.expect(Question);
}

// The caller stops reading, so the door's output fills the line and its send waits, then
// hangs up.
inline void hold_and_hang_up(RemoteSession& s, HangUp how) {
    s.caller().hold(true);
    std::this_thread::sleep_for(300ms);
    s.caller().hang_up(how);
}

// The last keys and the hang-up reach the door together, as bytes already in the UART when DCD
// drops: it is stopped while the caller types and hangs up.
inline void keys_and_hang_up(RemoteSession& s, std::string_view keys, HangUp how) {
    s.freeze(true);
    s.caller().send(keys);
    s.caller().hang_up(how);
    s.freeze(false);
}

struct HangUpStage {
    const char* name;
    bool long_wall; // a wall of a megabyte without page prompts, far more than any line holds
    // Only where bytes sent before the hang-up still arrive (a socket, pipes): a
    // pseudo-terminal throws away what the door has not read when its other side closes.
    bool bytes_before_the_end;
    // Drives the session to the point and hangs up there; false when the point was not reached.
    std::function<bool(Dialogue&, RemoteSession&, HangUp)> reach;
    bool mark; // whether the wall has the mark at the end
    // The caller hangs up while the door waits for a key and sends nothing: the door must end
    // within 5 seconds.
    bool at_a_prompt = false;
};

inline constexpr auto PromptHangUpLimit = std::chrono::seconds(5);

inline const HangUpStage HangUpStages[] = {
    {"HungUpAtTheBannersPause", false, false,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!d.expect(Pause)) return false;
         s.caller().hang_up(how);
         return true;
     },
     false, true},
    {"HungUpAtTheQuestion", false, false,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!to_the_question(d, true)) return false;
         s.caller().hang_up(how);
         return true;
     },
     false, true},
    {"AKeyAndAHangUpAtTheBannersPause", false, true,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!d.expect(Pause)) return false;
         keys_and_hang_up(s, " ", how);
         return true;
     },
     false},
    {"StoppedReadingDuringTheWall", true, false,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!d.expect(Pause)) return false;
         d.say(" ");
         hold_and_hang_up(s, how);
         return true;
     },
     false},
    {"AnAnswerAndAHangUpAtTheMorePrompt", false, true,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!d.expect(Pause)) return false;
         d.say(" ");
         if (!d.expect(More)) return false;
         keys_and_hang_up(s, "Y", how);
         return true;
     },
     false},
    {"HalfAMarkTyped", false, true,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!to_the_question(d, true)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         keys_and_hang_up(s, "Gone in", how);
         return true;
     },
     false},
    {"TheMarksEnterAndAHangUp", false, true,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!to_the_question(d, true)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         keys_and_hang_up(s, HangUpMark + "\r", how);
         return true;
     },
     false},
    {"StoppedReadingDuringTheWallAfterTheMark", true, false,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!to_the_question(d, false)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         d.say(HangUpMark + "\r");
         if (!d.expect(HangUpMark + "\r\n")) return false; // the echo and the line end: taken
         hold_and_hang_up(s, how);
         return true;
     },
     true},
    {"StoppedReadingDuringTheWallAfterNo", true, false,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!to_the_question(d, false)) return false;
         d.say("N\r");
         if (!d.expect("N\r\n")) return false;
         hold_and_hang_up(s, how);
         return true;
     },
     false},
    {"AKeyAndAHangUpAtTheLastPause", false, true,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!to_the_question(d, true)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         d.say(HangUpMark + "\r");
         if (!d.expect(More)) return false;
         d.say("C");
         if (!d.expect(Pause)) return false;
         keys_and_hang_up(s, " ", how);
         return true;
     },
     true},
};

// One session on `wiring`, hung up by `how` at `stage`, and what the door did by its end.
inline void expect_lost_carrier(const HangUpStage& stage, Wiring wiring, HangUp how) {
    RemoteSession session(wiring);
    if (stage.long_wall) {
        session.set_line("DOOR.SYS", 21, "0");
        std::ofstream(session.dir() / "SKRIBO.ASC", std::ios::binary)
            << harness::ansi_wall(1 << 20);
    }
    const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
    Dialogue dialogue(session);
    session.start();
    ASSERT_TRUE(stage.reach(dialogue, session, how)) << session.caller().screen().screen_text();

    const auto hung_up = std::chrono::steady_clock::now();
    EXPECT_EQ(session.wait_exit(10s), 0);
    if (stage.at_a_prompt) {
        EXPECT_LE(std::chrono::steady_clock::now() - hung_up, PromptHangUpLimit);
    }
    const std::string after = read_file(session.dir() / "SKRIBO.ASC");
    if (stage.mark)
        EXPECT_TRUE(after == wall + HangUpMark + "\r\n-DEMO CALLER\r\n")
            << "the wall is " << after.size() << " bytes";
    else
        EXPECT_TRUE(after == wall) << "the wall changed to " << after.size() << " bytes";
    EXPECT_EQ(session.caller().received().find("Returning to"), std::string::npos);
    if (PtySession* sysop = session.sysop()) {
        EXPECT_TRUE(sysop->screen_contains("Lost Carrier!")) << sysop->screen_text();
    } else {
        EXPECT_EQ(session.door_stderr(), "");
    }
}

} // namespace e2e::remote
