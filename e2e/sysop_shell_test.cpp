// The sysop's shell (F5) on the door's own terminal, with a caller on a pseudo-terminal wired
// as COM1: the interpreter COMSPEC names runs on the terminal in its own settings and process
// group, a change of directory in it leaves the door in its own, the sysop's Ctrl-C, Ctrl-\ and
// Ctrl-Z reach the shell alone, and what the caller types meanwhile is kept for the door.
#include "caller.h"
#include "door_dir.h"
#include "remote_flow.h"
#include "sysop_screens.h"
#include "wall_sysop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using remote::Dialogue;

const std::string Away = "THE SYSOP Has Exited To Dos, Please Wait ...";
const std::string Back = "I'm Back!";

std::string first_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

void write_script(const fs::path& path, const std::string& text) {
    write_file(path, text);
    ::chmod(path.c_str(), 0755);
}

// Waits until a `sleep` runs in the foreground of the terminal whose session `leader` leads
// (its process group is the terminal's foreground group), so a key typed then reaches it and
// not the shell that is about to start it. False after 30 s.
bool sleep_in_foreground(pid_t leader) {
    const pid_t session = ::getsid(leader);
    for (int tries = 0; tries < 3000; ++tries) {
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string all;
            try {
                std::ifstream in(e.path() / "stat");
                all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } catch (const std::exception&) {
                continue; // a process that ended meanwhile
            }
            const size_t open = all.find('('), close = all.rfind(')');
            if (open == std::string::npos || close == std::string::npos ||
                all.compare(open, close - open + 1, "(sleep)") != 0)
                continue;
            // After the name: state, ppid, pgrp, session, tty_nr, tpgid.
            std::istringstream rest(all.substr(close + 2));
            char state = 0;
            long ppid = 0, pgrp = 0, sid = 0, tty = 0, tpgid = 0;
            rest >> state >> ppid >> pgrp >> sid >> tty >> tpgid;
            if (sid == session && pgrp == tpgid && state != 'T') return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The sysop's interpreter: a command (SCROLL's "-c SCROLL") runs as /bin/sh runs it; without
// one it notes where it started and its process id, moves to `elsewhere`, notes that, says so
// and waits for Enter. Its notes go to `notes`.
std::string moving_shell(const fs::path& elsewhere, const fs::path& notes) {
    return "#!/bin/sh\n"
           "if [ \"$1\" = -c ]; then exec /bin/sh -c \"$2\"; fi\n"
           "pwd >'" +
           (notes / "started-in").string() +
           "'\n"
           "echo $$ >'" +
           (notes / "pid").string() +
           "'\n"
           "cd '" +
           elsewhere.string() +
           "' || exit 1\n"
           "pwd >'" +
           (notes / "moved-to").string() +
           "'\n"
           "echo 'in the sysop'\"'\"'s shell; Enter leaves'\n"
           "read answer\n";
}

// The caller answers up to the pause after the wall.
void to_the_second_pause(Dialogue& caller, const TermScreen& far) {
    ASSERT_TRUE(caller.expect(remote::Pause)) << far.screen_text();
    caller.say(" ");
    ASSERT_TRUE(caller.expect(remote::More)) << far.screen_text();
    caller.say("C");
    ASSERT_TRUE(caller.expect(remote::Pause)) << far.screen_text();
}

TEST(SysopShell, AShellThatMovesLeavesTheDoorInItsDirectoryAndTheCallersKeysWait) {
    RemoteSession session(Wiring::Device);
    PtySession& sysop = *session.sysop();
    const TermScreen& far = session.caller().screen();
    // Another door directory, with a wall of its own: where the mark must not go.
    DoorDir elsewhere(demo_dir());
    DoorDir notes(demo_dir());
    const fs::path script = notes.path() / "sysop-shell";
    write_script(script, moving_shell(elsewhere.path(), notes.path()));
    sysop.set_env("COMSPEC", script.string());
    // A SCROLL in each directory, each noting where it ran: the door runs the one in its own.
    for (const fs::path& dir : {session.dir(), elsewhere.path()})
        write_script(dir / "SCROLL",
                     "#!/bin/sh\npwd >'" + (notes.path() / "scroll-ran-in").string() + "'\n");
    const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
    const std::string other_wall = read_file(elsewhere.path() / "SKRIBO.ASC");
    Dialogue caller(session);
    session.start();
    to_the_second_pause(caller, far);
    const pid_t door_group = getpgid(sysop.pid());
    EXPECT_TRUE(raw_settings(sysop.settings()));

    sysop.send(F5);
    ASSERT_TRUE(caller.expect(Away + "\r\n\a")) << far.screen_text();
    ASSERT_TRUE(sysop.wait_for_text("in the sysop's shell; Enter leaves")) << sysop.screen_text();
    // The shell has the terminal in the terminal's own settings, in a process group of its own
    // that is the terminal's foreground group.
    EXPECT_TRUE(same_settings(sysop.settings(), fresh_settings()));
    pid_t shell = 0;
    std::ifstream(notes.path() / "pid") >> shell;
    ASSERT_GT(shell, 0);
    EXPECT_EQ(getpgid(shell), shell);
    EXPECT_EQ(tcgetpgrp(sysop.output_fd()), shell);
    EXPECT_NE(shell, door_group);
    EXPECT_EQ(fs::path(first_line(notes.path() / "started-in")), session.dir());
    EXPECT_EQ(fs::path(first_line(notes.path() / "moved-to")), elsewhere.path());

    // The caller answers the question before it comes; the door shows nothing meanwhile.
    const size_t before = session.caller().received().size();
    caller.say("y\r");
    session.pump_for(300ms);
    EXPECT_EQ(session.caller().received().size(), before);
    EXPECT_NE(process_state(sysop.pid()), 'T');

    // Ctrl-Z stops the script, which has no job control of its own; the door gives it the
    // terminal again and lets it go on, and is never stopped itself.
    sysop.send("\x1a");
    sysop.pump_for(300ms);
    EXPECT_NE(process_state(shell), 'T');
    EXPECT_NE(process_state(sysop.pid()), 'T');
    EXPECT_EQ(tcgetpgrp(sysop.output_fd()), shell);

    sysop.send("\r");
    ASSERT_TRUE(caller.expect("\r\n" + Back + "\r\n\a")) << far.screen_text();
    // The pause takes the CR that F5 gives, and the question takes the keys typed during the
    // shell.
    ASSERT_TRUE(caller.expect(remote::Question + "Y\r\n")) << far.screen_text();
    ASSERT_TRUE(caller.expect(remote::MarkPrompt)) << far.screen_text();
    // The door's own terminal again: its settings and group, the screen drawn whole from the
    // model (the shell's words are gone, the status bar is back).
    ASSERT_TRUE(sysop.wait_for_text(wall::MarkPrompt)) << sysop.screen_text();
    EXPECT_TRUE(raw_settings(sysop.settings()));
    EXPECT_EQ(tcgetpgrp(sysop.output_fd()), door_group);
    EXPECT_FALSE(sysop.screen_contains("Enter leaves")) << sysop.screen_text();
    EXPECT_NE(sysop.row_text(24).find(" 1 (38400) DEMO CALLER"), std::string::npos)
        << sysop.screen_text();

    // The door's SCROLL runs, and the mark goes on the wall of the door's directory, not the
    // shell's.
    caller.say("After the shell\r");
    ASSERT_TRUE(caller.expect(remote::More)) << far.screen_text();
    caller.say("C");
    ASSERT_TRUE(caller.expect("After the shell\r\n-DEMO CALLER\r\n")) << far.screen_text();
    ASSERT_TRUE(caller.expect(remote::Pause)) << far.screen_text();
    EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"),
              wall + "After the shell\r\n-DEMO CALLER\r\n");
    EXPECT_EQ(read_file(elsewhere.path() / "SKRIBO.ASC"), other_wall);
    EXPECT_EQ(fs::path(first_line(notes.path() / "scroll-ran-in")), session.dir());
    caller.say(" ");
    ASSERT_TRUE(caller.expect(remote::Goodbye)) << far.screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_TRUE(same_settings(sysop.settings(), fresh_settings()));
}

// A real interactive shell: the sysop's Ctrl-C, Ctrl-\ and Ctrl-Z stop or end what runs in it
// and never reach the door, which waits on, neither stopped nor ended, and takes its terminal
// back when the shell leaves.
TEST(SysopShell, CtrlCCtrlBackslashAndCtrlZReachTheShellAlone) {
    RemoteSession session(Wiring::Device);
    PtySession& sysop = *session.sysop();
    const TermScreen& far = session.caller().screen();
    sysop.set_env("COMSPEC", "/bin/sh");
    sysop.set_env("PS1", "sysop-sh$ ");
    sysop.set_env("ENV", "/dev/null");
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(remote::Pause)) << far.screen_text();
    sysop.send(F5);
    ASSERT_TRUE(caller.expect(Away)) << far.screen_text();
    ASSERT_TRUE(sysop.wait_for_text("sysop-sh$ ")) << sysop.screen_text();

    // Each key breaks into a long sleep; the shell runs the next line at once. The words are
    // split in the typed lines, so only the shell's output holds them whole.
    const struct {
        const char* name;
        std::string key;
    } keys[] = {{"Ctrl-C", "\x03"}, {"Ctrl-\\", "\x1c"}, {"Ctrl-Z", "\x1a"}};
    int round = 0;
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        ++round;
        const std::string asleep = "asleep" + std::to_string(round);
        const std::string awake = "awake" + std::to_string(round);
        sysop.send("echo as''leep" + std::to_string(round) + "; sleep 30\r");
        ASSERT_TRUE(sysop.wait_for_text(asleep)) << sysop.screen_text();
        ASSERT_TRUE(sleep_in_foreground(sysop.pid())) << sysop.screen_text();
        sysop.send(k.key);
        sysop.send("echo aw''ake" + std::to_string(round) + "\r");
        ASSERT_TRUE(sysop.wait_for_text(awake)) << sysop.screen_text();
        EXPECT_FALSE(session.exited());
        EXPECT_NE(process_state(sysop.pid()), 'T');
    }
    // The stopped sleep goes on in the foreground, and Ctrl-C ends it.
    sysop.send("fg\r");
    ASSERT_TRUE(sysop.wait_for_text("sysop-sh$ fg")) << sysop.screen_text();
    ASSERT_TRUE(sleep_in_foreground(sysop.pid())) << sysop.screen_text();
    sysop.send("\x03");
    sysop.send("echo go''ne\r");
    ASSERT_TRUE(sysop.wait_for_text("gone")) << sysop.screen_text();
    sysop.send("exit\r");
    ASSERT_TRUE(caller.expect(Back)) << sysop.screen_text();
    ASSERT_TRUE(caller.expect(remote::More)) << far.screen_text();
    EXPECT_TRUE(raw_settings(sysop.settings()));
    EXPECT_NE(process_state(sysop.pid()), 'T');
    caller.say("C");
    ASSERT_TRUE(remote::decline_to_the_end(caller)) << far.screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_TRUE(same_settings(sysop.settings(), fresh_settings()));
}

// The shell's minutes go back to the caller: with a grant of one minute, which runs out 30
// seconds into the session, a shell of 31 seconds gives one minute back and the session goes on
// after it. This needs the door's own clock to pass half a minute, so it waits that long.
TEST(SysopShell, TheShellsMinutesAreGivenBack) {
    RemoteSession session(Wiring::Device);
    session.set_line("DOOR.SYS", 18, "60");
    session.set_line("DOOR.SYS", 19, "1");
    PtySession& sysop = *session.sysop();
    const TermScreen& far = session.caller().screen();
    DoorDir elsewhere(demo_dir());
    const fs::path script = elsewhere.path() / "sysop-shell";
    write_script(script, moving_shell(elsewhere.path(), elsewhere.path()));
    sysop.set_env("COMSPEC", script.string());
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(remote::Pause)) << far.screen_text();
    sysop.send(F5);
    ASSERT_TRUE(sysop.wait_for_text("in the sysop's shell; Enter leaves")) << sysop.screen_text();
    session.pump_for(31s);
    sysop.send("\r");
    ASSERT_TRUE(caller.expect(Back)) << far.screen_text();
    // The pause goes on to the wall, and the time has not run out.
    ASSERT_TRUE(caller.expect(remote::More)) << far.screen_text();
    EXPECT_FALSE(far.contains("Your Time Has Expired!")) << far.screen_text();
    EXPECT_FALSE(session.exited());
    caller.say("C");
    ASSERT_TRUE(remote::decline_to_the_end(caller)) << far.screen_text();
    EXPECT_EQ(session.caller().received().find("Your Time Has Expired!"), std::string::npos);
    EXPECT_EQ(session.wait_exit(10s), 0);
}

// An interpreter that cannot start ends the session through the error exit (error 5), and the
// terminal is the one the door found: its settings, and its foreground group, so the program
// that started the door (here a shell line without job control, as a BBS runs its doors) reads
// it again and is not stopped.
TEST(SysopShell, AnInterpreterThatCannotStartLeavesTheTerminalAsItWas) {
    PtySession sysop;
    sysop.set_env("COMSPEC", (sysop.dir() / "no-such-shell").string());
    // Split in two, so the typed line itself never reads as the report.
    sysop.start_command(
        {"/bin/sh", "-c",
         std::string("\"$0\"; echo door-ended; read answer; echo \"read\"\"=$answer\""),
         SCRAWLIX_BINARY});
    ASSERT_TRUE(sysop.wait_for_text(wall::PausePrompt)) << sysop.screen_text();
    const pid_t group = getpgid(sysop.pid());
    sysop.send(F5);
    ASSERT_TRUE(sysop.wait_for_text("Error in Module TELVINE. Error # =  5"))
        << sysop.screen_text();
    ASSERT_TRUE(sysop.wait_for_text("door-ended", 15s)) << sysop.screen_text();
    EXPECT_EQ(tcgetpgrp(sysop.output_fd()), group);
    EXPECT_TRUE(same_settings(sysop.settings(), fresh_settings()));
    sysop.send("yes\r");
    EXPECT_TRUE(sysop.wait_for_text("read=yes")) << sysop.screen_text();
    EXPECT_NE(process_state(sysop.pid()), 'T');
    EXPECT_EQ(sysop.wait_exit(5s), 0);
}

} // namespace
} // namespace e2e
