// The caller hangs up at many points of a session, on every wiring. The door finds out at the
// next byte it takes or sends (a key that came with the hang-up, or output held back by a
// caller who stopped reading) and ends through "Lost Carrier!" with exit code 0, soon, with
// the wall whole: either as it was or with the whole mark and its signature. A hang-up while
// the door only waits for a key is found when the idle guard speaks; that four-minute wait is
// told on the scripted machine instead.
#include "caller.h"
#include "remote_flow.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace e2e::remote {
namespace {

const std::string Mark = "Gone in a flash";

struct Stage {
    const char* name;
    bool long_wall; // a wall of a megabyte without page prompts, far more than any line holds
    // Only where bytes sent before the hang-up still arrive (a socket, pipes): a
    // pseudo-terminal throws away what the door has not read when its other side closes.
    bool bytes_before_the_end;
    // Drives the session to the point and hangs up there; false when the point was not reached.
    std::function<bool(Dialogue&, RemoteSession&)> reach;
    enum Mark { Never, Always } mark; // whether the wall has the mark at the end
};

bool to_the_question(Dialogue& d, bool pages) {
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
void hold_and_hang_up(RemoteSession& s) {
    s.caller().hold(true);
    std::this_thread::sleep_for(300ms);
    s.caller().hang_up();
}

// The last keys and the hang-up reach the door together, as bytes already in the UART when DCD
// drops: it is stopped while the caller types and hangs up.
void keys_and_hang_up(RemoteSession& s, std::string_view keys) {
    s.freeze(true);
    s.caller().send(keys);
    s.caller().hang_up();
    s.freeze(false);
}

const Stage Stages[] = {
    {"AKeyAndAHangUpAtTheBannersPause", false, true,
     [](Dialogue& d, RemoteSession& s) {
         if (!d.expect(Pause)) return false;
         keys_and_hang_up(s, " ");
         return true;
     },
     Stage::Never},
    {"StoppedReadingDuringTheWall", true, false,
     [](Dialogue& d, RemoteSession& s) {
         if (!d.expect(Pause)) return false;
         d.say(" ");
         hold_and_hang_up(s);
         return true;
     },
     Stage::Never},
    {"AnAnswerAndAHangUpAtTheMorePrompt", false, true,
     [](Dialogue& d, RemoteSession& s) {
         if (!d.expect(Pause)) return false;
         d.say(" ");
         if (!d.expect(More)) return false;
         keys_and_hang_up(s, "Y");
         return true;
     },
     Stage::Never},
    {"HalfAMarkTyped", false, true,
     [](Dialogue& d, RemoteSession& s) {
         if (!to_the_question(d, true)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         keys_and_hang_up(s, "Gone in");
         return true;
     },
     Stage::Never},
    {"TheMarksEnterAndAHangUp", false, true,
     [](Dialogue& d, RemoteSession& s) {
         if (!to_the_question(d, true)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         keys_and_hang_up(s, Mark + "\r");
         return true;
     },
     Stage::Never},
    {"StoppedReadingDuringTheWallAfterTheMark", true, false,
     [](Dialogue& d, RemoteSession& s) {
         if (!to_the_question(d, false)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         d.say(Mark + "\r");
         if (!d.expect(Mark + "\r\n")) return false; // the echo and the line end: taken
         hold_and_hang_up(s);
         return true;
     },
     Stage::Always},
    {"StoppedReadingDuringTheWallAfterNo", true, false,
     [](Dialogue& d, RemoteSession& s) {
         if (!to_the_question(d, false)) return false;
         d.say("N\r");
         if (!d.expect("N\r\n")) return false;
         hold_and_hang_up(s);
         return true;
     },
     Stage::Never},
    {"AKeyAndAHangUpAtTheLastPause", false, true,
     [](Dialogue& d, RemoteSession& s) {
         if (!to_the_question(d, true)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         d.say(Mark + "\r");
         if (!d.expect(More)) return false;
         d.say("C");
         if (!d.expect(Pause)) return false;
         keys_and_hang_up(s, " ");
         return true;
     },
     Stage::Always},
};

struct HangUpCase {
    const Stage* stage;
    Wiring wiring;
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.stage->name << " on " << wiring_name(c.wiring);
}

std::vector<HangUpCase> hang_up_cases() {
    std::vector<HangUpCase> cases;
    for (const Stage& stage : Stages)
        for (Wiring wiring : AllWirings)
            if (!stage.bytes_before_the_end ||
                (wiring != Wiring::Device && wiring != Wiring::StdioPty))
                cases.push_back({&stage, wiring});
    return cases;
}

class HangUpTest : public testing::TestWithParam<HangUpCase> {};

TEST_P(HangUpTest, EndsThroughLostCarrierWithTheWallWhole) {
    const Stage& stage = *GetParam().stage;
    const Wiring wiring = GetParam().wiring;
    RemoteSession session(wiring);
    if (stage.long_wall) {
        session.set_line("DOOR.SYS", 21, "0");
        std::ofstream(session.dir() / "SKRIBO.ASC", std::ios::binary)
            << harness::ansi_wall(1 << 20);
    }
    const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
    Dialogue dialogue(session);
    session.start();
    ASSERT_TRUE(stage.reach(dialogue, session)) << session.caller().screen().screen_text();

    EXPECT_EQ(session.wait_exit(10s), 0);
    const std::string after = read_file(session.dir() / "SKRIBO.ASC");
    const std::string with_mark = wall + Mark + "\r\n-DEMO CALLER\r\n";
    if (stage.mark == Stage::Always)
        EXPECT_TRUE(after == with_mark) << "the wall is " << after.size() << " bytes";
    else
        EXPECT_TRUE(after == wall) << "the wall changed to " << after.size() << " bytes";
    EXPECT_EQ(session.caller().received().find("Returning to"), std::string::npos);
    if (PtySession* sysop = session.sysop()) {
        EXPECT_TRUE(sysop->screen_contains("Lost Carrier!")) << sysop->screen_text();
    }
}

INSTANTIATE_TEST_SUITE_P(Line, HangUpTest, testing::ValuesIn(hang_up_cases()),
                         [](const testing::TestParamInfo<HangUpCase>& info) {
                             return std::string(info.param.stage->name) + "_" +
                                    wiring_name(info.param.wiring);
                         });

} // namespace
} // namespace e2e::remote
