// A slow line and a held one. A caller who reads at a modem's rate receives the very bytes a fast
// one does, in the same order; a caller who stops reading for a while (CTS held low) holds the
// door's output back without losing a byte of it, and the session goes on once it reads again.
#include "caller.h"
#include "remote_flow.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

namespace e2e::remote {
namespace {

// The decline path without page prompts: what the caller has received at the end.
std::string declined_session(Wiring wiring, int bits_per_second) {
    RemoteSession session(wiring);
    session.set_line("DOOR.SYS", 21, "0");
    session.caller().read_at(bits_per_second);
    Dialogue caller(session);
    session.start();
    for (const char* step : {" ", " ", "N\r", " "}) {
        const std::string& prompt = std::string(step) == "N\r" ? Question : Pause;
        if (!caller.expect(prompt, 30s)) {
            ADD_FAILURE() << "no prompt at " << bits_per_second << " bits per second:\n"
                          << session.caller().screen().screen_text();
            return {};
        }
        caller.say(step);
    }
    EXPECT_TRUE(caller.expect(Goodbye, 30s));
    EXPECT_EQ(session.wait_exit(10s), 0);
    return session.caller().received();
}

class SlowLineTest : public testing::TestWithParam<Wiring> {};

TEST_P(SlowLineTest, AModemLineReceivesTheSameBytesInTheSameOrder) {
    const std::string fast = declined_session(GetParam(), 0);
    const std::string slow = declined_session(GetParam(), 19200);
    ASSERT_GT(fast.size(), 2000u);
    EXPECT_EQ(slow.size(), fast.size());
    EXPECT_TRUE(slow == fast) << "the slow line's bytes differ";
}

TEST_P(SlowLineTest, OutputHeldByTheCallerWaitsAndGoesOnWhole) {
    RemoteSession session(GetParam());
    session.set_line("DOOR.SYS", 21, "0");
    // Far more than the line and the kernel hold between them.
    const std::string wall = harness::ansi_wall(512 << 10);
    std::ofstream(session.dir() / "SKRIBO.ASC", std::ios::binary) << wall;
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(Pause));
    session.caller().hold(true);
    caller.say(" ");
    // The door's send waits for the line, asking about the carrier every second meanwhile.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(session.exited());
    session.caller().hold(false);
    ASSERT_TRUE(caller.expect(wall, 20s)) << "the wall arrived whole and in order";
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question));
    caller.say("N\r");
    ASSERT_TRUE(caller.expect(wall, 20s));
    ASSERT_TRUE(caller.expect(Later + Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Goodbye));
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"), wall);
}

INSTANTIATE_TEST_SUITE_P(Line, SlowLineTest,
                         testing::Values(Wiring::Device, Wiring::StdioSocket, Wiring::StdioPipes),
                         WiringTestName());

} // namespace
} // namespace e2e::remote
