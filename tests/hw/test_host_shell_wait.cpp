// How the door waits for the programs it starts: a command's interpreter and never what it
// leaves behind, which interpreter each kind of run takes, and the sysop's interactive shell on
// the door's own terminal (a pseudo-terminal here), with job control and the terminal given
// back.
#include "hw/host/host_console.h"
#include "hw/host/host_display.h"
#include "hw/host/host_shell.h"
#include "scrawlix/machine/services.h"

#include "support/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// COMSPEC and SHELL as the test found them, back afterwards; a scratch directory for scripts.
class ShellWaitTest : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    hw::Shell::Result run(hw::HostShell& shell, const std::string& tail) {
        out.clear();
        return shell.run(tail, [this](const char* p, size_t n) { out.append(p, n); });
    }

    const harness::SavedEnv saved_env{"COMSPEC", "SHELL"};
    const harness::DoorDir scratch;
    const std::string dir = scratch.path();
    std::string out;
};

TEST_F(ShellWaitTest, TheDoorWaitsForTheInterpreterNotForWhatItLeavesRunning) {
    unsetenv("COMSPEC");
    hw::HostShell shell;
    const struct {
        const char* tail;
        int status;
        std::string output;
    } cases[] = {
        // A job that writes once it is done sleeping: what it writes then was never waited for.
        {"/C echo trimmed; (sleep 3; echo late) & exit 0", 0, "trimmed\n"},
        {"/C echo trimmed; (sleep 3) & exit 0", 0, "trimmed\n"},
        // A job that writes for ever: what was there when the interpreter ended, then the end.
        {"/C (while :; do echo spam; done) & sleep 0.1; exit 0", 0, ""},
        // An interpreter that closes its output and goes on: its end is still waited for.
        {"/C exec >/dev/null 2>&1; sleep 0.2; exit 5", 5, ""},
        {"/C echo one; sleep 0.2; echo two", 0, "one\ntwo\n"},
    };
    for (const auto& c : cases) {
        const hw::Shell::Result r = run(shell, c.tail);
        EXPECT_EQ(r.error, 0) << c.tail;
        EXPECT_EQ(r.status, c.status) << c.tail;
        if (c.output.empty() && c.status == 0) {
            // Only whole lines of spam, and nothing of the job after the end.
            EXPECT_EQ(out.find_first_not_of("spam\n"), std::string::npos) << c.tail;
        } else {
            EXPECT_EQ(out, c.output) << c.tail;
        }
    }
}

// What the interpreter prints just before it ends is still in the pipe when its end is found:
// it is handed on all the same. A slow reader (the first chunk's output takes a while to show)
// makes sure the end comes first.
TEST_F(ShellWaitTest, TheLastOutputBeforeTheEndIsShown) {
    unsetenv("COMSPEC");
    hw::HostShell shell;
    std::string got;
    const hw::Shell::Result r =
        shell.run("/C echo first; sleep 0.1; echo last", [&](const char* p, size_t n) {
            if (got.empty()) std::this_thread::sleep_for(500ms);
            got.append(p, n);
        });
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(got, "first\nlast\n");
}

// The door ignores SIGPIPE and SIGXFSZ and may have been handed signals blocked; what it
// starts gets the default actions and an empty mask, so SCROLL at a file size limit ends as
// any program would. (SIGCHLD itself the door unblocks at its start: its wait needs it.)
TEST_F(ShellWaitTest, ACommandGetsDefaultSignalsAndAnEmptyMask) {
    unsetenv("COMSPEC");
    struct sigaction ignore {
    }, old_pipe{}, old_xfsz{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigaction(SIGXFSZ, &ignore, &old_xfsz);
    sigset_t blocked, old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
    hw::HostShell shell;
    const hw::Shell::Result r = run(shell, "/C exec grep -E '^Sig(Ign|Blk)' /proc/self/status");
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    ASSERT_EQ(r.status, 0) << out;
    const auto mask = [&](const std::string& name) {
        const size_t at = out.find(name + ":");
        return at == std::string::npos ? ~0ull
                                       : std::stoull(out.substr(at + name.size() + 1), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk"), 0u) << out;
    EXPECT_EQ(mask("SigIgn") & ((1ull << (SIGPIPE - 1)) | (1ull << (SIGXFSZ - 1))), 0u) << out;
}

TEST_F(ShellWaitTest, ACommandRunsThroughComspecOrShNeverThroughShell) {
    // A service account's login shell, which refuses every command.
    const std::string nologin =
        script("nologin", "echo 'This account is currently not available.'\nexit 1\n");
    setenv("SHELL", nologin.c_str(), 1);
    hw::HostShell shell;
    for (const char* comspec : {static_cast<const char*>(nullptr), ""}) {
        if (comspec)
            setenv("COMSPEC", comspec, 1);
        else
            unsetenv("COMSPEC");
        const hw::Shell::Result r = run(shell, "/C echo SCROLL ran");
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(out, "SCROLL ran\n");
    }
    // The sysop's shell does take SHELL when COMSPEC is not set.
    unsetenv("COMSPEC");
    EXPECT_EQ(run(shell, "").status, 1);
    EXPECT_EQ(out, "This account is currently not available.\n");
}

TEST_F(ShellWaitTest, AnInteractiveShellOffTheTerminalReadsNothingAndEnds) {
    setenv("COMSPEC", script("shell", "read x && echo \"read[$x]\"\necho ended\n").c_str(), 1);
    // Dark, as while start-up has not settled whether the caller is on standard input and
    // output; a console of no terminal at all is the same.
    hw::HostConsole console(true);
    hw::HostShell shell(&console, nullptr);
    ASSERT_FALSE(console.on_terminal());
    const hw::Shell::Result r = run(shell, "");
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(out, "ended\n");
}

// ---- the sysop's shell on the door's terminal

// What the door's side reports from inside its pseudo-terminal.
struct Report {
    int error = -1, status = -1;
    bool console_before = false;   // the terminal was the door's console
    bool settings_kept = false;    // the door's own settings were back afterwards
    bool foreground_after = false; // the door's group had the terminal again
    bool cwd_kept = false;
    bool actions_kept = false; // SIGINT and SIGTSTP had the door's actions again
};

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME] && a.c_cc[VINTR] == b.c_cc[VINTR];
}

// The door's side, in the forked child whose controlling terminal is the pseudo-terminal.
[[noreturn]] void door_side(int report_fd) {
    Report rep;
    {
        hw::HostConsole console(false);
        rep.console_before = console.on_terminal();
        hw::HostDisplay display(console, hw::screen());
        display.present();
        termios before{}, after{};
        tcgetattr(STDIN_FILENO, &before);
        char cwd_before[PATH_MAX] = {}, cwd_after[PATH_MAX] = {};
        (void)!getcwd(cwd_before, sizeof cwd_before);

        struct sigaction int_before, tstp_before;
        sigaction(SIGINT, nullptr, &int_before);
        sigaction(SIGTSTP, nullptr, &tstp_before);

        hw::HostShell shell(&console, &display);
        const hw::Shell::Result r = shell.run("", {});
        rep.error = r.error;
        rep.status = r.status;

        tcgetattr(STDIN_FILENO, &after);
        rep.settings_kept = same_settings(before, after);
        rep.foreground_after = tcgetpgrp(STDIN_FILENO) == getpgrp();
        (void)!getcwd(cwd_after, sizeof cwd_after);
        rep.cwd_kept = std::string(cwd_before) == cwd_after;
        struct sigaction int_after, tstp_after;
        sigaction(SIGINT, nullptr, &int_after);
        sigaction(SIGTSTP, nullptr, &tstp_after);
        rep.actions_kept = int_after.sa_handler == int_before.sa_handler &&
                           tstp_after.sa_handler == tstp_before.sa_handler;
        // The console gives the terminal back as the door found it.
    }
    (void)!write(report_fd, &rep, sizeof rep);
    _exit(0);
}

// The sysop's side: the master of the pseudo-terminal, and the door's process.
class Sysop {
public:
    Sysop(pid_t pid, int master) : pid_(pid), master_(master) {}
    ~Sysop() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }
    void send(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    // Reads until `text` has come since the last thing found; false at the timeout.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (size_t at = seen_.find(text, from_); at != std::string::npos) {
                from_ = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() >= end || reaped_) return false;
            pump(20);
        }
    }
    // The door's exit code, -1 when it still runs at the timeout.
    int wait_exit(std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!reaped_ && std::chrono::steady_clock::now() < end) pump(20);
        return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    bool door_stopped() const { return stopped_; }
    const std::string& seen() const { return seen_; }

private:
    pid_t pid_;
    int master_;
    std::string seen_;
    size_t from_ = 0;
    bool reaped_ = false, stopped_ = false;
    int status_ = 0;

    void pump(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) > 0) {
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) seen_.append(buf, static_cast<size_t>(n));
        }
        int st = 0;
        const pid_t r = waitpid(pid_, &st, WNOHANG | WUNTRACED);
        if (r == pid_ && WIFSTOPPED(st)) {
            stopped_ = true; // a fault; the test goes on to its end all the same
            kill(pid_, SIGCONT);
        } else if (r == pid_) {
            reaped_ = true;
            status_ = st;
        }
    }
};

TEST_F(ShellWaitTest, TheSysopsShellHasTheTerminalWithJobControlAndGivesItBack) {
    // Changes directory, catches the keyboard's interrupt and quit, reads lines until "done"
    // (a Ctrl-Z stops it in between), and leaves with 3.
    setenv("COMSPEC",
           script("sysop-shell", "cd / || exit 9\n"
                                 "trap 'echo got-int' INT\n"
                                 "trap 'echo got-quit' QUIT\n"
                                 "echo \"ready in $(pwd)\"\n"
                                 "tries=0\n"
                                 "while [ $tries -lt 50 ]; do\n"
                                 "  tries=$((tries + 1))\n"
                                 "  read line || continue\n"
                                 "  echo \"line[$line]\"\n"
                                 "  [ \"$line\" = done ] && break\n"
                                 "done\n"
                                 "echo \"leaving $(pwd)\"\n"
                                 "exit 3\n")
               .c_str(),
           1);

    // A fresh pseudo-terminal's settings, which the door must leave behind.
    int scratch_master = -1, scratch_slave = -1;
    ASSERT_EQ(openpty(&scratch_master, &scratch_slave, nullptr, nullptr, nullptr), 0);
    termios fresh{};
    ASSERT_EQ(tcgetattr(scratch_slave, &fresh), 0);
    close(scratch_slave);
    close(scratch_master);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &fresh, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        door_side(report[1]);
    }
    close(report[1]);
    Sysop sysop(pid, master);

    ASSERT_TRUE(sysop.wait_for("ready in /")) << sysop.seen();
    sysop.send("\x03"); // Ctrl-C
    EXPECT_TRUE(sysop.wait_for("got-int")) << sysop.seen();
    sysop.send("\x1c"); // Ctrl-backslash
    EXPECT_TRUE(sysop.wait_for("got-quit")) << sysop.seen();
    sysop.send("one\n");
    EXPECT_TRUE(sysop.wait_for("line[one]")) << sysop.seen();
    sysop.send("\x1a"); // Ctrl-Z stops the script, which knows no job control
    // The same signals sent to the door itself while it waits neither end nor stop it.
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTOU}) kill(pid, sig);
    sysop.send("done\n");
    EXPECT_TRUE(sysop.wait_for("line[done]")) << sysop.seen();
    EXPECT_TRUE(sysop.wait_for("leaving /")) << sysop.seen();
    EXPECT_EQ(sysop.wait_exit(), 0) << sysop.seen();
    EXPECT_FALSE(sysop.door_stopped());

    Report rep;
    ASSERT_EQ(read(report[0], &rep, sizeof rep), static_cast<ssize_t>(sizeof rep));
    close(report[0]);
    EXPECT_TRUE(rep.console_before);
    EXPECT_EQ(rep.error, 0);
    EXPECT_EQ(rep.status, 3);
    EXPECT_TRUE(rep.settings_kept) << "the door's raw settings are back after the shell";
    EXPECT_TRUE(rep.foreground_after);
    EXPECT_TRUE(rep.cwd_kept);
    EXPECT_TRUE(rep.actions_kept);

    // After the door: the terminal as it was before the door started.
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_TRUE(same_settings(after, fresh));
}

} // namespace
