// Which line a port the drop file names opens when the sysop wired nothing: a BBS package that
// writes DOOR.SYS, DORINFOn.DEF or CHAIN.TXT on Linux hands its door the caller on standard
// input and output (a socket or a pipe), a terminal there is a sysop trying the door by hand,
// and a socket a DOOR32.SYS hands over or a setting of the sysop's own always wins.
#include "hw/host/host_console.h"
#include "hw/host/host_line.h"
#include "hw/host/line/wiring.h"
#include "hw/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hw::host::DescriptorKind;
using hw::host::parse_wiring;
using hw::host::unhanded_wiring;
using Kind = hw::host::PortWiring::Kind;

// One descriptor of each kind standard input may be, the test's own copies closed at the end.
struct Descriptors {
    int socket[2] = {-1, -1};
    int pipe_ends[2] = {-1, -1};
    int fifo = -1, pty_master = -1, terminal = -1, null = -1, file = -1;
    fs::path fifo_path, file_path;

    Descriptors() {
        const std::string base =
            fs::temp_directory_path() / ("scrawlix-choice-" + std::to_string(::getpid()) + "-");
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket) != 0 ||
            pipe2(pipe_ends, O_CLOEXEC) != 0)
            std::abort();
        fifo_path = base + "fifo";
        mkfifo(fifo_path.c_str(), 0600);
        fifo = ::open(fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        pty_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (pty_master >= 0 && grantpt(pty_master) == 0 && unlockpt(pty_master) == 0)
            terminal = ::open(ptsname(pty_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        file_path = base + "file";
        file = ::open(file_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    ~Descriptors() {
        for (int fd : {socket[0], socket[1], pipe_ends[0], pipe_ends[1], fifo, pty_master, terminal,
                       null, file})
            if (fd >= 0) ::close(fd);
        std::error_code ignored;
        fs::remove(fifo_path, ignored);
        fs::remove(file_path, ignored);
    }
};

TEST(LineChoice, WhatStandardInputIs) {
    Descriptors d;
    ASSERT_GE(d.terminal, 0) << "no pseudo-terminal here";
    EXPECT_EQ(hw::host::descriptor_kind(d.socket[1]), DescriptorKind::Socket);
    EXPECT_EQ(hw::host::descriptor_kind(d.pipe_ends[0]), DescriptorKind::Pipe);
    EXPECT_EQ(hw::host::descriptor_kind(d.fifo), DescriptorKind::Pipe);
    EXPECT_EQ(hw::host::descriptor_kind(d.terminal), DescriptorKind::Terminal);
    // A character device that is no terminal, and a file a sysop redirected in.
    EXPECT_EQ(hw::host::descriptor_kind(d.null), DescriptorKind::Other);
    EXPECT_EQ(hw::host::descriptor_kind(d.file), DescriptorKind::Other);
    const int closed = ::dup(d.null);
    ::close(closed);
    EXPECT_EQ(hw::host::descriptor_kind(closed), DescriptorKind::Closed);
}

// Every setting against every kind of standard input, for a port the drop file names with no
// socket handed over.
TEST(LineChoice, AnUnwiredPortTakesASocketOrPipeOnStandardInput) {
    const DescriptorKind kinds[] = {DescriptorKind::Socket, DescriptorKind::Pipe,
                                    DescriptorKind::Terminal, DescriptorKind::Other,
                                    DescriptorKind::Closed};
    const char* kind_names[] = {"socket", "pipe", "terminal", "other", "closed"};
    struct Case {
        const char* setting;
        Kind kind;        // what a socket or a pipe on standard input leaves
        Kind kind_else;   // what a terminal, /dev/null, a file or nothing leaves
        std::string text; // with a socket or a pipe
    };
    const Case cases[] = {
        {nullptr, Kind::Stdio, Kind::Device, "stdio"},
        {"", Kind::Stdio, Kind::Device, "stdio"},
        {"/dev/ttyUSB0", Kind::Device, Kind::Device, "/dev/ttyUSB0"},
        {"stdio", Kind::Stdio, Kind::Stdio, "stdio"},
        {"telnet:5", Kind::Telnet, Kind::Telnet, "telnet:5"},
        {"tcp:localhost:23", Kind::Tcp, Kind::Tcp, "tcp:localhost:23"},
        // A DOOR32.SYS socket the sysop asked for, and none handed: no line, as before.
        {"door32", Kind::Door32, Kind::Door32, "door32"},
        {"nonsense", Kind::Invalid, Kind::Invalid, "nonsense"},
    };
    for (const Case& c : cases) {
        for (size_t k = 0; k < std::size(kinds); ++k) {
            const bool caller_there =
                kinds[k] == DescriptorKind::Socket || kinds[k] == DescriptorKind::Pipe;
            const std::string shown =
                std::string(c.setting ? c.setting : "(unset)") + " on " + kind_names[k];
            const hw::host::PortWiring w = unhanded_wiring(parse_wiring(0, c.setting), kinds[k]);
            EXPECT_EQ(w.kind, caller_there ? c.kind : c.kind_else) << shown;
            if (caller_there) {
                EXPECT_EQ(w.text, c.text) << shown;
            } else if (!c.setting) {
                EXPECT_EQ(w.path, "/dev/ttyS0") << shown;
            }
            EXPECT_EQ(w.uses_stdio(), w.kind == Kind::Stdio) << shown;
        }
    }
    // COM2 unwired likewise; there is no COM3 to default to.
    EXPECT_EQ(unhanded_wiring(parse_wiring(1, nullptr), DescriptorKind::Socket).kind, Kind::Stdio);
    EXPECT_EQ(unhanded_wiring(parse_wiring(1, nullptr), DescriptorKind::Terminal).path,
              "/dev/ttyS1");
    EXPECT_EQ(unhanded_wiring(parse_wiring(2, nullptr), DescriptorKind::Socket).kind,
              Kind::Invalid);
}

// The host's line itself, in a child whose standard input and output are each kind of
// descriptor: the line it takes, as the log notes it. DOOR.SYS, DORINFOn.DEF, CHAIN.TXT and a
// DOOR32.SYS of a serial call hand no socket over; a DOOR32.SYS of a socket door hands one
// (here descriptor 7), which wins over standard input.
TEST(LineChoice, TheHostLineTakesWhatTheChoiceSays) {
    Descriptors d;
    ASSERT_GE(d.terminal, 0) << "no pseudo-terminal here";
    int handed[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handed), 0);
    struct Input {
        const char* name;
        int in, out;
        bool caller_there;
    };
    const Input inputs[] = {
        {"socket", d.socket[1], d.socket[1], true},  {"pipe", d.pipe_ends[0], d.null, true},
        {"terminal", d.terminal, d.terminal, false}, {"/dev/null", d.null, d.null, false},
        {"regular file", d.file, d.null, false},
    };
    const std::string stdio = "stdio (the door's standard input and output)";
    struct Case {
        const char* drop;
        const char* setting; // nullptr: unset
        bool socket_handed;
        std::string when_caller_there, otherwise; // how the line note begins
    };
    const Case cases[] = {
        {"DOOR.SYS, DORINFO1.DEF, CHAIN.TXT", nullptr, false, stdio, "/dev/ttyS0 (a device)"},
        {"the same, SCRAWLIX_COM1 empty", "", false, stdio, "/dev/ttyS0 (a device)"},
        {"the same, wired by the sysop", "/dev/null", false, "/dev/null (a device)",
         "/dev/null (a device)"},
        {"DOOR32.SYS of a socket door", nullptr, true, "socket:7 (a socket)",
         "socket:7 (a socket)"},
        {"DOOR32.SYS, wired by the sysop", "stdio", true, stdio, stdio},
    };
    for (const Case& c : cases) {
        for (const Input& in : inputs) {
            const std::string want = in.caller_there ? c.when_caller_there : c.otherwise;
            const pid_t pid = fork();
            if (pid == 0) {
                dup2(in.in, STDIN_FILENO);
                dup2(in.out, STDOUT_FILENO);
                dup2(handed[1], 7);
                if (c.setting)
                    setenv("SCRAWLIX_COM1", c.setting, 1);
                else
                    unsetenv("SCRAWLIX_COM1");
                unsetenv("SCRAWLIX_CHARSET");
                hw::HostConsole console(false, hw::ConsoleChoice::Headless);
                hw::HostLine line(console);
                if (c.socket_handed) line.handed_socket(0, 7, false);
                line.open(0, [](const uint8_t*, size_t) {});
                line.close();
                if (hw::line_note().rfind(want, 0) == 0) _exit(0);
                std::fprintf(stderr, "the line note: %s\n", hw::line_note().c_str());
                _exit(1);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << c.drop << ", standard input " << in.name << ": wanted " << want;
        }
    }
    ::close(handed[0]);
    ::close(handed[1]);
}

} // namespace
