// A caller on TCP who reads steadily but slowly into a small receive buffer (8 KB, as a client
// that paces a modem's rate reads) gets every byte the door sends, the wall's end and every
// ending text too. TCP opens such a reader's window only now and then (in steps of what it
// received at once, here 4 KB every 1.4 s), so the door's bytes sit still for more than a
// second at a time although the caller never stops reading. The ending begins while the
// wall's end still waits in the door: the sysop sends the caller back (F8), or takes the last
// minutes away (Down) so the time limit ends the session.
#include "caller.h"
#include "remote_flow.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>

namespace e2e::remote {
namespace {

struct Ending {
    const char* name;
    const char* key; // the sysop's, as the terminal sends it
    const char* notice;
};

class SlowReaderTest : public testing::TestWithParam<std::tuple<Wiring, Ending>> {};

TEST_P(SlowReaderTest, GetsTheWallsEndAndEveryEndingText) {
    const Ending& ending = std::get<1>(GetParam());
    RemoteSession session(std::get<0>(GetParam()), demo_dir(), 8192);
    session.set_line("DOOR.SYS", 19, "5"); // five minutes: one press of Down takes them all
    session.set_line("DOOR.SYS", 21, "0"); // no page stops
    // Far more than the kernel holds between the door and the reader.
    const std::string wall = harness::ansi_wall(48 << 10);
    std::ofstream(session.dir() / "SKRIBO.ASC", std::ios::binary) << wall;
    session.caller().read_at(30000); // 3000 bytes a second
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(Pause, 30s));
    caller.say(" ");
    // Past the banner; then the sysop's screen is at the wall's pause while the caller is still
    // far from it.
    ASSERT_TRUE(session.wait_for_bytes(wall.substr(0, 200), 30s, caller.at()));
    ASSERT_TRUE(session.sysop()->wait_for_text("Press [Any Key] To Continue", 30s));
    ASSERT_LT(session.caller().received().size(), wall.size());
    session.sysop()->send(ending.key);
    const auto received = [&] { return std::to_string(session.caller().received().size()); };
    EXPECT_TRUE(caller.expect(wall, 60s)) << received() << " bytes received";
    EXPECT_TRUE(caller.expect(Pause, 30s)) << received() << " bytes received";
    EXPECT_TRUE(caller.expect(ending.notice, 30s)) << received() << " bytes received";
    EXPECT_TRUE(caller.expect(Goodbye, 30s)) << received() << " bytes received";
    EXPECT_EQ(session.wait_exit(30s), 0);
}

// On a TCP connection of the BBS's, and on one the door makes itself.
INSTANTIATE_TEST_SUITE_P(
    Line, SlowReaderTest,
    testing::Values(std::tuple(Wiring::Telnet,
                               Ending{"F8", "\x1b[19~", "\r\n\r\nReturning You To The BBS\r\n"}),
                    std::tuple(Wiring::Tcp,
                               Ending{"TimeUp", "\x1b[B", "\r\n\r\nYour Time Has Expired!\r\n"})),
    [](const testing::TestParamInfo<std::tuple<Wiring, Ending>>& info) {
        return std::string(wiring_name(std::get<0>(info.param))) + std::get<1>(info.param).name;
    });

} // namespace
} // namespace e2e::remote
