// SIGHUP while the caller's line is the door's standard input and output (stdio, telnet:0) is
// the caller hanging up: a BBS that starts its doors on a pseudo-terminal sends it when its
// caller disconnects, and may keep the pseudo-terminal open. The door ends through the lost
// carrier at once, with exit code 0, the wall unchanged and nothing more sent. Where standard
// input and output are the sysop's terminal (the caller on a device of its own), SIGHUP only
// takes the console away: the caller's session goes on to its goodbye.
#include "caller.h"
#include "hang_up_stages.h"
#include "remote_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

namespace e2e::remote {
namespace {

constexpr Wiring StdioWirings[] = {Wiring::StdioPty, Wiring::StdioSocket, Wiring::StdioPipes,
                                   Wiring::TelnetStdio};

class CallerSighupTest : public testing::TestWithParam<Wiring> {};

// At the question and at the banner's pause the caller's end stays open: only the signal says
// the caller has gone.
TEST_P(CallerSighupTest, EndsTheSessionThroughTheLostCarrierAtOnce) {
    for (const bool at_the_question : {true, false}) {
        SCOPED_TRACE(at_the_question ? "at the question" : "at the banner's pause");
        RemoteSession session(GetParam());
        const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
        Dialogue dialogue(session);
        session.start();
        if (at_the_question)
            ASSERT_TRUE(to_the_question(dialogue, true)) << session.caller().screen().screen_text();
        else
            ASSERT_TRUE(dialogue.expect(Pause)) << session.caller().screen().screen_text();
        session.pump_for(200ms);
        const size_t before = session.caller().received().size();

        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(session.door_pid(), SIGHUP), 0);
        EXPECT_EQ(session.wait_exit(10s), 0);
        EXPECT_LE(std::chrono::steady_clock::now() - sent, PromptHangUpLimit);
        EXPECT_FALSE(session.caller().hung_up());
        EXPECT_EQ(session.caller().received().size(), before)
            << session.caller().received().substr(before);
        EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"), wall);
        EXPECT_EQ(session.door_stderr(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Stdio, CallerSighupTest, testing::ValuesIn(StdioWirings),
                         WiringTestName());

// The caller on a device of its own: SIGHUP is the sysop's terminal going. The console goes
// headless, and the caller answers on to the goodbye.
TEST(CallerSighup, OnTheSysopsTerminalLeavesTheCallersSessionGoingOn) {
    RemoteSession session(Wiring::Device);
    Dialogue dialogue(session);
    session.start();
    ASSERT_TRUE(to_the_question(dialogue, true)) << session.caller().screen().screen_text();
    ASSERT_EQ(kill(session.door_pid(), SIGHUP), 0);
    session.pump_for(500ms);
    EXPECT_FALSE(session.exited());
    dialogue.say("N\r");
    ASSERT_TRUE(decline_to_the_end(dialogue)) << session.caller().screen().screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
}

} // namespace
} // namespace e2e::remote
