// The command interpreter as the door starts it: which program, with what arguments, what the
// door gets back of its output and its end.
#include "hw/host/host_shell.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

#include "support/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class HostShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An interpreter that shows the arguments it was given, or exits 7 when it has none.
        echo_args = dir + "/echo-args";
        std::ofstream(echo_args) << "#!/bin/sh\n[ $# -eq 0 ] && exit 7\nprintf '%s|' \"$@\"\n";
        fs::permissions(echo_args, fs::perms::owner_all);
        set_env("COMSPEC", "/bin/sh");
    }
    void TearDown() override { hw::install(saved); }
    static void set_env(const char* name, const std::string& value) {
        setenv(name, value.c_str(), 1);
    }
    // Runs the tail; the output handed back is gathered in `out`.
    hw::Shell::Result run(const std::string& tail) {
        out.clear();
        return shell.run(tail, [this](const char* p, size_t n) { out.append(p, n); });
    }

    const harness::SavedEnv saved_env{"COMSPEC", "SHELL"};
    const hw::Machine saved = hw::machine();
    const harness::DoorDir scratch;
    const std::string dir = scratch.path();
    hw::HostShell shell;
    std::string echo_args, out;
};

TEST_F(HostShellTest, CommandOutputAndStatusComeBack) {
    const struct {
        const char* tail;
        int status;
        std::string output;
    } cases[] = {
        {"/C echo hi", 0, "hi\n"},
        {"/c echo lower", 0, "lower\n"},
        {"/C exit 3", 3, ""},
        {"/C echo out; echo err >&2", 0, "out\nerr\n"},
        {"/C cat", 0, ""}, // stdin is /dev/null, not the door's terminal
        {"/C kill -9 $$", 128 + 9, ""},
        {"/C head -c 300000 /dev/zero", 0, std::string(300000, '\0')}, // more than a pipe holds
    };
    for (const auto& c : cases) {
        const hw::Shell::Result r = run(c.tail);
        EXPECT_EQ(r.error, 0) << c.tail;
        EXPECT_EQ(r.status, c.status) << c.tail;
        EXPECT_EQ(out, c.output) << c.tail;
    }
}

TEST_F(HostShellTest, TailBecomesTheInterpretersArguments) {
    set_env("COMSPEC", echo_args);
    const struct {
        const char* tail;
        std::string output;
        int status;
    } cases[] = {
        {"/C SCROLL", "-c|SCROLL|", 0},
        {"/c   SCROLL  a b", "-c|SCROLL  a b|", 0},
        {"  /C\tSCROLL", "-c|SCROLL|", 0},
        {"/C", "-c||", 0},
        {"/CSCROLL", "/CSCROLL|", 0},
        {"one  two", "one|two|", 0},
        {"", "", 7},
    };
    for (const auto& c : cases) {
        const hw::Shell::Result r = run(c.tail);
        EXPECT_EQ(r.error, 0) << c.tail;
        EXPECT_EQ(out, c.output) << c.tail;
        EXPECT_EQ(r.status, c.status) << c.tail;
    }
}

TEST_F(HostShellTest, ShellStandsInWhenComspecIsEmpty) {
    set_env("COMSPEC", "");
    set_env("SHELL", echo_args);
    // For the sysop's shell only; a command runs through /bin/sh.
    EXPECT_EQ(run("").status, 7);
    EXPECT_EQ(run("/C echo x").error, 0);
    EXPECT_EQ(out, "x\n");
}

TEST_F(HostShellTest, MissingInterpreterIsError5AndRunsNothing) {
    for (const std::string& program : {dir + "/no-such-shell", std::string("no-such-shell-xyz")}) {
        set_env("COMSPEC", program);
        const hw::Shell::Result r = run("/C echo hi");
        EXPECT_EQ(r.error, hw::err::IllegalFunctionCall) << program;
        EXPECT_EQ(out, "") << program;
    }
}

// The interpreter that cannot start for want of memory (here: an argument longer than the
// kernel takes, E2BIG) is error 7; every other way it cannot start is error 5.
TEST_F(HostShellTest, StartFailuresTellMemoryShortFromTheRest) {
    const std::string not_a_program = dir + "/not-a-program";
    std::ofstream(not_a_program) << "plain text\n";
    const struct {
        const char* what;
        std::string interpreter, tail;
        int error;
    } cases[] = {
        {"an argument longer than the kernel takes", "/bin/sh",
         "/C echo " + std::string(300000, 'x'), hw::err::OutOfMemory},
        {"no such interpreter", dir + "/no-such-shell", "/C echo hi", hw::err::IllegalFunctionCall},
        {"an interpreter that may not run", not_a_program, "/C echo hi",
         hw::err::IllegalFunctionCall},
        {"a directory for an interpreter", dir, "/C echo hi", hw::err::IllegalFunctionCall},
    };
    for (const auto& c : cases) {
        set_env("COMSPEC", c.interpreter);
        const hw::Shell::Result r = run(c.tail);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(out, "") << c.what;
    }
}

// The child's input is /dev/null even where the door's own input is a terminal, as it is when
// a sysop starts the door: a program that reads its input ends at once instead of taking the
// sysop's keys. The test's own input is made a pseudo-terminal for it.
TEST_F(HostShellTest, ChildInputIsNullEvenWhenTheDoorsIsATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int saved_stdin = ::dup(0);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(::dup2(slave, 0), 0);
    ASSERT_EQ(::isatty(0), 1);
    const hw::Shell::Result r = run("/C if [ -t 0 ]; then echo terminal; else echo other; fi; "
                                    "readlink /proc/self/fd/0");
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    ::close(slave);
    ::close(master);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(out, "other\n/dev/null\n");
}

TEST_F(HostShellTest, DosExecGivesTheStatusOrRaises) {
    hw::Machine m = saved;
    m.shell = &shell;
    hw::install(m);
    std::string got;
    const auto collect = [&got](const char* p, size_t n) { got.append(p, n); };
    EXPECT_EQ(hw::dos_exec("/C echo wall; exit 4", collect), 4);
    EXPECT_EQ(got, "wall\n");

    set_env("COMSPEC", dir + "/no-such-shell");
    int number = 0;
    try {
        hw::dos_exec("/C echo hi", collect);
    } catch (const hw::DosError& e) {
        number = e.number;
    }
    EXPECT_EQ(number, hw::err::IllegalFunctionCall);
}

} // namespace
