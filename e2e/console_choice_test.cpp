// SCRAWLIX_CONSOLE, the sysop's word on which console the door has: `headless` keeps a door
// that a BBS package starts on a pseudo-terminal of its own off that terminal (it listens on its
// console socket instead, so scrawlix-console finds it), `terminal` insists on the terminal and
// ends at once when there is none, and anything else is a wiring error. Both errors end the run
// before it reads DOOR.SYS, with one line on standard error and exit code 0.
#include "caller.h"
#include "headless_door.h"
#include "pty_session.h"
#include "remote_flow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The door with /dev/null as its standard input and output, as a BBS with no terminal starts
// it: its exit code and what it wrote on standard error.
struct DoorRunResult {
    int code = -1;
    std::string stderr_text;
};
DoorRunResult run_without_terminal(const fs::path& dir, const std::string& console) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const StdioDoor door =
        start_on_stdio(dir, child_environment({"SCRAWLIX_CONSOLE=" + console}, {"SCRAWLIX_"}), null,
                       null, DoorSession::Own);
    close(null);
    DoorRunResult run;
    int fd = door.stderr_fd;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        take_output(fd, run.stderr_text);
        if (waitpid(door.pid, &status, WNOHANG) == door.pid) {
            run.code = exit_code(status);
            break;
        }
        usleep(10000);
    }
    if (run.code < 0) {
        kill(door.pid, SIGKILL);
        waitpid(door.pid, &status, 0);
    }
    while (fd >= 0) take_output(fd, run.stderr_text);
    return run;
}

TEST(ConsoleChoice, SettingsTheDoorCannotFollowEndItBeforeTheSession) {
    const struct {
        const char* setting;
        const char* said;
    } cases[] = {
        {"terminal", "scrawlix: SCRAWLIX_CONSOLE=terminal, but standard input and output are no "
                     "terminal the door may use"},
        {"Headless", "scrawlix: SCRAWLIX_CONSOLE must be auto, headless or terminal\n"},
        {"yes", "scrawlix: SCRAWLIX_CONSOLE must be auto, headless or terminal\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        DoorDir dir(demo_dir());
        const std::string drop = read_file(dir.path() / "DOOR.SYS");
        const DoorRunResult run = run_without_terminal(dir.path(), c.setting);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.stderr_text.rfind(c.said, 0), 0u) << run.stderr_text;
        EXPECT_EQ(run.stderr_text.find('\n'), run.stderr_text.size() - 1) << "one line";
        // No session began: no console socket was ever bound, DOOR.SYS is as it was.
        EXPECT_FALSE(fs::exists(dir.path() / SocketName));
        EXPECT_EQ(read_file(dir.path() / "DOOR.SYS"), drop);
    }
    // The same on a terminal: the line is there for the sysop to read, and nothing else is drawn.
    PtySession door;
    door.set_env("SCRAWLIX_CONSOLE", "headles");
    door.start();
    ASSERT_TRUE(door.wait_for_text("SCRAWLIX_CONSOLE must be auto, headless or terminal"))
        << door.screen_text();
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_FALSE(door.screen_contains("Press [Any Key]")) << door.screen_text();
}

// `auto`, empty and `terminal` on the sysop's terminal: the local session is drawn there.
TEST(ConsoleChoice, TerminalAndAutoDrawTheSessionOnTheTerminal) {
    for (const char* setting : {"terminal", "auto", ""}) {
        SCOPED_TRACE(setting);
        PtySession door;
        door.set_env("SCRAWLIX_CONSOLE", setting);
        door.start();
        ASSERT_TRUE(door.wait_for_text("Press [Any Key] To Continue")) << door.screen_text();
        EXPECT_FALSE(fs::exists(door.dir() / SocketName));
    }
}

// `terminal` says standard input and output are the sysop's: a caller wired there is a
// contradiction, and the port does not open.
TEST(ConsoleChoice, TerminalRefusesACallerOnStandardInputAndOutput) {
    PtySession door;
    door.set_line("DOOR.SYS", 1, "COM1:");
    door.set_env("SCRAWLIX_COM1", "stdio");
    door.set_env("SCRAWLIX_CONSOLE", "terminal");
    door.start();
    ASSERT_TRUE(door.wait_for_text("Could Not Initialize Communications Port"))
        << door.screen_text();
    EXPECT_EQ(door.wait_exit(10s), 0);
}

// A BBS package whose socket wiring still starts the door on a pseudo-terminal of its own: with
// `headless` the door leaves that terminal alone and listens on its console socket, where
// scrawlix-console --list finds the session, while the caller on the socket goes on.
TEST(ConsoleChoice, HeadlessLeavesTheBbssTerminalAloneAndListens) {
    RemoteSession session(Wiring::Socket);
    PtySession& bbs_pty = *session.sysop();
    bbs_pty.set_env("SCRAWLIX_CONSOLE", "headless");
    remote::Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(remote::Pause)) << session.caller().screen().screen_text();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(session.dir() / SocketName) && std::chrono::steady_clock::now() < deadline)
        session.pump_for(20ms);
    ASSERT_TRUE(fs::exists(session.dir() / SocketName));
    const Listing l = list_sessions(session.dir());
    EXPECT_EQ(l.status, 0) << l.output;
    EXPECT_NE(l.output.find("DEMO CALLER"), std::string::npos) << l.output;
    EXPECT_FALSE(bbs_pty.screen_contains("Press [Any Key]")) << bbs_pty.screen_text();
    caller.say(" ");
    ASSERT_TRUE(remote::decline_to_the_end(caller)) << session.caller().screen().screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
    // Nothing was ever drawn on the BBS's terminal.
    for (int row = 1; row <= PtySession::Rows; ++row)
        EXPECT_EQ(bbs_pty.row_text(row).find_first_not_of(' '), std::string::npos)
            << bbs_pty.screen_text();
}

} // namespace
} // namespace e2e
