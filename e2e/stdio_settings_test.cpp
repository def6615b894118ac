// The caller's terminal on standard input keeps its own settings whatever way the door ends:
// the door puts it in raw mode at its start (no echo, no signal keys, no line editing) and
// gives the settings back at the end, also when a signal ends it.
#include "caller.h"
#include "remote_flow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <termios.h>

namespace e2e {
namespace {

termios settings_of(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag;
}

TEST(StdioSettings, PutBackAfterTheSessionAndAfterASignal) {
    for (const bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "SIGTERM at the banner's pause" : "the session's own end");
        RemoteSession session(Wiring::StdioPty);
        // The pseudo-terminal's master reports the settings of its slave, the door's stdin.
        const termios before = settings_of(session.caller().fd());
        session.start();
        remote::Dialogue caller(session);
        ASSERT_TRUE(caller.expect(remote::Pause));
        const termios during = settings_of(session.caller().fd());
        EXPECT_FALSE(during.c_lflag & ECHO) << "the caller's keys must not be echoed by the kernel";
        EXPECT_FALSE(during.c_lflag & ISIG);
        if (signalled) {
            ASSERT_EQ(kill(session.door_pid(), SIGTERM), 0);
            EXPECT_EQ(session.wait_exit(10s), 128 + SIGTERM);
        } else {
            caller.say(" ");
            ASSERT_TRUE(remote::decline_to_the_end(caller));
            EXPECT_EQ(session.wait_exit(15s), 0);
        }
        EXPECT_TRUE(same_modes(settings_of(session.caller().fd()), before));
    }
}

} // namespace
} // namespace e2e
