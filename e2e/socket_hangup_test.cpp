// A caller on a socket hangs up at many points of a session, in each way a socket can end: a
// close, a reset (SO_LINGER 0; on a socket pair a close with the door's bytes unread), a
// half-close that leaves the caller reading. The door finds out at the next byte it takes or
// sends (keys that came with the hang-up, or output waiting on a caller who stopped reading)
// and ends through "Lost Carrier!" with exit code 0, with the wall whole: as it was, or with
// the whole mark and its signature.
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

const std::string Mark = "Gone off the net";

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

struct Stage {
    const char* name;
    bool long_wall; // a megabyte of wall without page prompts, more than the sockets hold
    // Drives the session to the point and hangs up there; false when it was not reached.
    std::function<bool(Dialogue&, RemoteSession&, HangUp)> reach;
    bool mark; // whether the wall has the mark at the end
};

// The caller stops reading, so the door's output waits on the socket, then hangs up.
void hold_and_hang_up(RemoteSession& s, HangUp how) {
    s.caller().hold(true);
    std::this_thread::sleep_for(300ms);
    s.caller().hang_up(how);
}

// The last keys and the hang-up reach the door together: it is stopped meanwhile.
void keys_and_hang_up(RemoteSession& s, std::string_view keys, HangUp how) {
    s.freeze(true);
    s.caller().send(keys);
    s.caller().hang_up(how);
    s.freeze(false);
}

const Stage Stages[] = {
    {"AKeyAndAHangUpAtTheBannersPause", false,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!d.expect(Pause)) return false;
         keys_and_hang_up(s, " ", how);
         return true;
     },
     false},
    {"StoppedReadingDuringTheWall", true,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!d.expect(Pause)) return false;
         d.say(" ");
         hold_and_hang_up(s, how);
         return true;
     },
     false},
    {"AnAnswerAndAHangUpAtTheMorePrompt", false,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!d.expect(Pause)) return false;
         d.say(" ");
         if (!d.expect(More)) return false;
         keys_and_hang_up(s, "Y", how);
         return true;
     },
     false},
    {"HalfAMarkTyped", false,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!to_the_question(d, true)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         keys_and_hang_up(s, "Gone of", how);
         return true;
     },
     false},
    {"TheMarksEnterAndAHangUp", false,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!to_the_question(d, true)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         keys_and_hang_up(s, Mark + "\r", how);
         return true;
     },
     false},
    {"StoppedReadingDuringTheWallAfterTheMark", true,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!to_the_question(d, false)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         d.say(Mark + "\r");
         if (!d.expect(Mark + "\r\n")) return false; // the echo and the line end: taken
         hold_and_hang_up(s, how);
         return true;
     },
     true},
    {"AKeyAndAHangUpAtTheLastPause", false,
     [](Dialogue& d, RemoteSession& s, HangUp how) {
         if (!to_the_question(d, true)) return false;
         d.say("Y\r");
         if (!d.expect(MarkPrompt)) return false;
         d.say(Mark + "\r");
         if (!d.expect(More)) return false;
         d.say("C");
         if (!d.expect(Pause)) return false;
         keys_and_hang_up(s, " ", how);
         return true;
     },
     true},
};

struct HangUpCase {
    const Stage* stage;
    Wiring wiring;
    HangUp how;
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.stage->name << " by " << hang_up_name(c.how) << " on " << wiring_name(c.wiring);
}

std::vector<HangUpCase> cases() {
    std::vector<HangUpCase> all;
    for (const Stage& stage : Stages)
        for (Wiring wiring : SocketWirings)
            for (HangUp how : {HangUp::Close, HangUp::Reset, HangUp::HalfClose})
                all.push_back({&stage, wiring, how});
    return all;
}

class SocketHangUpTest : public testing::TestWithParam<HangUpCase> {};

TEST_P(SocketHangUpTest, EndsThroughLostCarrierWithTheWallWhole) {
    const Stage& stage = *GetParam().stage;
    RemoteSession session(GetParam().wiring);
    if (stage.long_wall) {
        session.set_line("DOOR.SYS", 21, "0");
        std::ofstream(session.dir() / "SKRIBO.ASC", std::ios::binary)
            << harness::ansi_wall(1 << 20);
    }
    const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
    Dialogue dialogue(session);
    session.start();
    ASSERT_TRUE(stage.reach(dialogue, session, GetParam().how))
        << session.caller().screen().screen_text();

    EXPECT_EQ(session.wait_exit(10s), 0);
    const std::string after = read_file(session.dir() / "SKRIBO.ASC");
    if (stage.mark)
        EXPECT_TRUE(after == wall + Mark + "\r\n-DEMO CALLER\r\n")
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

INSTANTIATE_TEST_SUITE_P(Line, SocketHangUpTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<HangUpCase>& info) {
                             return std::string(info.param.stage->name) + "_" +
                                    hang_up_name(info.param.how) + "_" +
                                    wiring_name(info.param.wiring);
                         });

} // namespace
} // namespace e2e::remote
