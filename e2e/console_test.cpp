// The door and the terminal it is started on: outside the terminal's foreground group (under
// timeout from a script line, or as a shell's background job) it runs headless and leaves the
// terminal alone; a signal ends it even when nobody reads its terminal; a terminal smaller than
// 80x25 shows one line that says so, and every resize gets the whole screen again.
#include "pty_session.h"
#include "sysop_screens.h"
#include "wall_sysop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// ---- outside the foreground group

enum class StartedBy { ScriptLineUnderTimeout, BackgroundJob };
enum class EndedBy { ZeroMinutes, Sigterm };

struct Outside {
    const char* name;
    StartedBy started;
    EndedBy ended;
};

void PrintTo(const Outside& o, std::ostream* os) {
    *os << o.name;
}

class OutsideForeground : public testing::TestWithParam<Outside> {};

// The shell line starts the door, which writes its pid to door.pid first, and says how it
// ended with "exit=" and the status.
TEST_P(OutsideForeground, RunsHeadlessToItsEndAndNeverStops) {
    const Outside& o = GetParam();
    PtySession term;
    // No minutes: a local session ends at its first key poll. Otherwise it waits at the first
    // pause for a key that cannot come, until the signal.
    if (o.ended == EndedBy::ZeroMinutes) {
        term.set_line("DOOR.SYS", 18, "0");
        term.set_line("DOOR.SYS", 19, "0");
    }
    const std::string door = "sh -c 'echo $$ >door.pid; exec \"$0\"' " SCRAWLIX_BINARY;
    // Split in two, so the typed line itself never reads as the report.
    const std::string report = "echo \"exit\"\"=$?\"";
    if (o.started == StartedBy::ScriptLineUnderTimeout) {
        // A non-interactive shell: timeout puts the door in a process group of its own.
        term.start_command({"/bin/sh", "-c", "timeout 20 " + door + "; " + report});
    } else {
        term.set_env("PS1", "$ ");
        term.set_env("ENV", "/dev/null");
        term.start_command({"/bin/sh", "-i"});
        ASSERT_TRUE(term.wait_for_text("$ ")) << term.screen_text();
        term.send(door + " & wait $!; " + report + "\n");
    }

    pid_t pid = 0;
    for (int i = 0; i < 500 && pid == 0; ++i) {
        term.pump_for(10ms);
        std::ifstream(term.dir() / "door.pid") >> pid;
    }
    ASSERT_GT(pid, 0) << term.screen_text();
    bool stopped = false, signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!term.screen_contains("exit=") && std::chrono::steady_clock::now() < deadline) {
        const char state = process_state(pid);
        stopped = stopped || state == 'T';
        if (state == 'T') kill(pid, SIGCONT); // a fault; let it end all the same
        if (o.ended == EndedBy::Sigterm && !signalled && state != 0) {
            term.pump_for(300ms); // well into its wait at the pause
            kill(pid, SIGTERM);
            signalled = true;
        }
        term.pump_for(10ms);
    }
    const std::string expected = o.ended == EndedBy::ZeroMinutes ? "exit=0" : "exit=143";
    EXPECT_TRUE(term.screen_contains(expected)) << term.screen_text();
    EXPECT_FALSE(stopped) << "the door stopped";

    // Nothing of the door's screen on the terminal.
    for (const char* text : {"(Local)", "DEMO CALLER", "Expired", "Returning", "\u2588"})
        EXPECT_FALSE(term.screen_contains(text)) << text << "\n" << term.screen_text();
    if (o.started == StartedBy::ScriptLineUnderTimeout) {
        // Nothing else either: the shell's report is all there is ("Terminated" first, for a
        // signal), and the settings are as the terminal had them.
        int row = 1;
        if (o.ended == EndedBy::Sigterm) {
            EXPECT_EQ(term.row_text(row++).substr(0, 11), "Terminated ");
        }
        EXPECT_EQ(term.row_text(row).substr(0, expected.size() + 1), expected + " ");
        for (++row; row <= term.rows(); ++row)
            EXPECT_EQ(term.row_text(row), std::string(80, ' ')) << term.screen_text();
        EXPECT_TRUE(same_settings(term.settings(), fresh_settings()));
    }
    if (o.started == StartedBy::ScriptLineUnderTimeout) {
        EXPECT_EQ(term.wait_exit(5s), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Door, OutsideForeground,
    testing::Values(Outside{"TimeoutEndsAtTheTimeLimit", StartedBy::ScriptLineUnderTimeout,
                            EndedBy::ZeroMinutes},
                    Outside{"TimeoutSigterm", StartedBy::ScriptLineUnderTimeout, EndedBy::Sigterm},
                    Outside{"BackgroundJobEndsAtTheTimeLimit", StartedBy::BackgroundJob,
                            EndedBy::ZeroMinutes},
                    Outside{"BackgroundJobSigterm", StartedBy::BackgroundJob, EndedBy::Sigterm}),
    [](const testing::TestParamInfo<Outside>& info) { return info.param.name; });

// ---- a signal while nobody reads the terminal

TEST(Terminal, ASignalEndsTheDoorWhoseTerminalNobodyReads) {
    PtySession door;
    door.start();
    ASSERT_TRUE(door.wait_for_text(wall::PausePrompt)) << door.screen_text();
    // The terminal's output buffer is full, and the key makes the door draw the wall: its
    // frame waits for room that never comes.
    door.fill_output();
    door.send(" ");
    usleep(300 * 1000);
    ASSERT_FALSE(door.exited());
    kill(door.pid(), SIGTERM);
    EXPECT_EQ(door.wait_exit(5s, false), 128 + SIGTERM);
    // The restore skipped what it could not write, and put the settings back.
    EXPECT_TRUE(same_settings(door.settings(), fresh_settings()));
}

// ---- size

const std::string TooSmall = "Scrawlix needs a terminal of 80x25; this one is ";

// The screen holds the one line and nothing else.
void expect_only_notice(const PtySession& door, const std::string& size) {
    EXPECT_EQ(door.row_text(1).substr(0, TooSmall.size() + size.size()), TooSmall + size)
        << door.screen_text();
    const std::string rest = door.row_text(1).substr(TooSmall.size() + size.size());
    EXPECT_EQ(rest, std::string(rest.size(), ' ')) << door.screen_text();
    for (int row = 2; row <= door.rows(); ++row)
        EXPECT_EQ(door.row_text(row), std::string(static_cast<size_t>(door.cols()), ' '))
            << door.screen_text();
}

TEST(Terminal, TooSmallShowsOneLineAndEveryResizeDrawsTheWholeScreen) {
    PtySession door;
    door.set_size(20, 70);
    door.start();
    ASSERT_TRUE(door.wait_for_text(TooSmall + "70x20")) << door.screen_text();
    door.pump_for(300ms); // the banner and its pause come meanwhile, and show nowhere
    expect_only_notice(door, "70x20");

    // Large enough during the pause: the whole screen at once, status bar and all.
    door.resize(25, 80);
    ASSERT_TRUE(door.wait_for_text(wall::PausePrompt)) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text("(Local) DEMO CALLER")) << door.screen_text();
    door.pump_for(100ms);
    const std::string whole = door.screen_text();

    door.resize(24, 80);
    ASSERT_TRUE(door.wait_for_text(TooSmall + "80x24")) << door.screen_text();
    door.pump_for(100ms);
    expect_only_notice(door, "80x24");
    door.resize(20, 70);
    ASSERT_TRUE(door.wait_for_text(TooSmall + "70x20")) << door.screen_text();
    door.pump_for(100ms);
    expect_only_notice(door, "70x20");

    // Back at 80x25 the same screen as before: the session never saw the terminal change.
    door.resize(25, 80);
    ASSERT_TRUE(door.wait_for_text(wall::PausePrompt)) << door.screen_text();
    door.pump_for(100ms);
    EXPECT_EQ(door.screen_text(), whole);

    // A larger terminal shows the screen at its top left, drawn whole.
    door.resize(30, 100);
    door.pump_for(200ms);
    EXPECT_TRUE(door.screen_contains(wall::PausePrompt)) << door.screen_text();
    EXPECT_NE(door.row_text(24).find("(Local) DEMO CALLER"), std::string::npos)
        << door.screen_text();
    EXPECT_EQ(door.row_text(26), std::string(100, ' ')) << door.screen_text();

    wall::Sysop sysop(door, "n\r");
    EXPECT_EQ(sysop.run_to_exit(30s), 0) << door.screen_text();
}

} // namespace
} // namespace e2e
