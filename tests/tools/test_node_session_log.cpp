// The node's session log, as SCRAWLIX_LOG says: in a file, its start, each call, each refusal
// and each door's end are one whole line each, with the caller's bytes made visible; "off"
// writes nothing; a log that cannot be written changes nothing for the caller; the doors are
// handed the same setting.
#include "stand_in_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using node_test::NodeProgram;
using node_test::TelnetCaller;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of the log, each without its time and `scrawlix-telnet-node[PID]: `, which every
// one must have; a line without them fails the test.
std::vector<std::string> lines_of(const fs::path& log, pid_t node) {
    std::vector<std::string> lines;
    const std::string who = " scrawlix-telnet-node[" + std::to_string(node) + "]: ";
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(who);
        EXPECT_NE(at, std::string::npos) << line;
        EXPECT_EQ(line.find_first_of(' '), at) << "the time first: " << line;
        lines.push_back(at == std::string::npos ? line : line.substr(at + who.size()));
    }
    return lines;
}

// The port of a caller's own end of its connection.
int local_port(const TelnetCaller& caller) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(caller.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

class SessionLog : public node_test::StandInTest {};

// A caller with a hostile terminal type and name through a whole call, a second caller from the
// same address refused meanwhile, and the node stopped: each event one line, whole, nothing of
// the caller's raw.
TEST_F(SessionLog, CallRefusalAndDoorEndInAFile) {
    const fs::path log = root / "node.log";
    NodeProgram node(args({"--max-per-address", "1"}), SCRAWLIX_TELNET_NODE, {},
                     {"SCRAWLIX_LOG=" + log.string()});
    node_test::CallerSetup hostile;
    hostile.terminal = "ANSI\x1b[2J\"\r\nfake: line\x7f";
    TelnetCaller caller(node.port(), hostile);
    const auto report = call_through_prompt(caller, "Eve \"the\" \\ \x1b[31mred");
    const std::string first = "127.0.0.1:" + std::to_string(local_port(caller));
    EXPECT_EQ(report.at("log"), log.string()); // the door is handed the same setting
    EXPECT_EQ(report.at("name"), "Eve \"the\" \\ [31mred");
    {
        TelnetCaller second(node.port());
        second.read_to_end();
    }
    node.wait_for_log("calls from that address already");
    caller.send("bye\r\n");
    caller.read_to_end();
    caller.hang_up();
    node.wait_for_log("door ended");
    const pid_t pid = node.pid();
    node.stop();

    const std::string text = read_file(log);
    for (const char c : text)
        ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << text;
    const std::vector<std::string> lines = lines_of(log, pid);
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_EQ(lines[0], "started: listening on 127.0.0.1:" + std::to_string(node.port()) +
                            ", door " + stand_in + ", door directory " + door_dir.string() +
                            ", nodes in " + nodes_dir.string() +
                            ", at most 32 callers and 1 from one address, characters auto, "
                            "callers at the prompt 10:30:100");
    const std::string who = "node=1 from=" + first + " caller=\"Eve \\\"the\\\" \\\\ [31mred\": ";
    const std::string call = who + "call: terminal \"ANSI\\x1b[2J\\\"\\x0d\\x0afake: line\\x7f\" " +
                             "100x40, characters utf-8, door ";
    EXPECT_EQ(lines[1].substr(0, call.size()), call) << lines[1];
    const std::string door =
        lines[1].substr(call.size(), lines[1].find(' ', call.size()) - call.size());
    EXPECT_EQ(lines[1].substr(call.size() + door.size()), " in " + report.at("dir"));
    EXPECT_EQ(lines[2].substr(0, 15), "from=127.0.0.1:") << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].find(':', 15)),
              ": refused: 1 calls from that address already");
    EXPECT_EQ(lines[3], who + "door " + door + " ended: exit status 0");
    EXPECT_EQ(lines[4], "stopping on SIGTERM: ending every call");
    EXPECT_EQ(lines[5], "stopped: every call has ended");
}

// Two hundred calls refused from one address (a caller who connects and hangs up as fast as it
// can): the first is logged whole in both logs, the rest summed in one line each, at the end of
// the minute or, as here, when the node stops.
TEST_F(SessionLog, RefusalsOfOneAddressAreLoggedOnceThenSummed) {
    const fs::path log = root / "node.log";
    NodeProgram node(args({"--max-per-address", "1"}), SCRAWLIX_TELNET_NODE, {},
                     {"SCRAWLIX_LOG=" + log.string()});
    TelnetCaller holder(node.port());
    holder.read_until("Your name: ");
    for (int i = 0; i < 200; ++i) {
        TelnetCaller refused(node.port(), {.telnet = false});
        refused.read_to_end();
    }
    const pid_t pid = node.pid();
    node.stop();
    const std::string why = "refused: 1 calls from that address already";
    std::vector<std::string> refusals;
    for (const std::string& line : lines_of(log, pid))
        if (line.find(why) != std::string::npos) refusals.push_back(line);
    ASSERT_EQ(refusals.size(), 2u) << read_file(log);
    EXPECT_EQ(refusals[0].substr(0, 15), "from=127.0.0.1:") << refusals[0];
    EXPECT_EQ(refusals[0].substr(refusals[0].find(": ")), ": " + why);
    const std::string sum = "from=127.0.0.1: " + why + ": 199 more from 127.0.0.1 in ";
    EXPECT_EQ(refusals[1].substr(0, sum.size()), sum) << refusals[1];
    node.wait_for_log(why + ": 199 more from 127.0.0.1 in "); // its output read to the end
    const std::string out = node.log();
    size_t lines = 0;
    for (size_t at = 0; (at = out.find("calls from that address already", at)) != std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 2u) << out;
}

// How each door ended, and the calls that never reached a door.
TEST_F(SessionLog, EachDoorsEndWithItsStatusOrSignal) {
    const fs::path log = root / "node.log";
    NodeProgram node(args({"--name-timeout", "1"}), SCRAWLIX_TELNET_NODE, {},
                     {"SCRAWLIX_LOG=" + log.string()});
    const struct {
        std::string name, ended;
    } doors[] = {
        {"Quick Exit", "exit status 0"},
        {"Exit Three", "exit status 3"},
        {"Killed", "signal 9"},
    };
    for (const auto& d : doors) {
        TelnetCaller caller(node.port());
        call_through_prompt(caller, d.name);
        caller.read_to_end();
        caller.hang_up();
    }
    {
        TelnetCaller silent(node.port());
        silent.read_to_end();
    }
    {
        TelnetCaller gone(node.port());
        gone.read_until("Your name: ");
        gone.hang_up();
    }
    for (int i = 0; i < 1000 && read_file(log).find("before giving") == std::string::npos; ++i)
        usleep(10000);
    const pid_t pid = node.pid();
    node.stop();

    const std::vector<std::string> lines = lines_of(log, pid);
    ASSERT_EQ(lines.size(), 5 + 2 * std::size(doors)) << read_file(log);
    for (size_t i = 0; i < std::size(doors); ++i) {
        const std::string& ended = lines[2 + 2 * i];
        EXPECT_NE(ended.find(" caller=\"" + doors[i].name + "\": door "), std::string::npos)
            << ended;
        EXPECT_EQ(ended.substr(ended.size() - doors[i].ended.size() - 8),
                  " ended: " + doors[i].ended);
    }
    const std::string& silent = lines[1 + 2 * std::size(doors)];
    EXPECT_NE(silent.find("refused: no name within 1 s; terminal \"XTERM-TEST\" 100x40, "
                          "characters utf-8"),
              std::string::npos)
        << silent;
    const std::string& gone = lines[2 + 2 * std::size(doors)];
    EXPECT_NE(gone.find(": call: hung up before giving a name; terminal \"XTERM-TEST\""),
              std::string::npos)
        << gone;
}

// "off" is no file of that name, a relative path is the node's directory's and reaches the doors
// made absolute, an unset one reaches them unset.
TEST_F(SessionLog, TheDoorsGetTheNodesSetting) {
    const fs::path here = root / "here";
    fs::create_directories(here);
    const struct {
        std::string setting, door_gets;
        bool file;
    } cases[] = {
        {"SCRAWLIX_LOG=off", "off", false},
        {"SCRAWLIX_LOG", "unset", false},
        {"SCRAWLIX_LOG=node.log", (here / "node.log").string(), true},
    };
    for (const auto& c : cases) {
        NodeProgram node(args(), SCRAWLIX_TELNET_NODE, {}, {c.setting}, here.string());
        TelnetCaller caller(node.port());
        const auto report = call_through_prompt(caller, "Quick Exit");
        EXPECT_EQ(report.at("log"), c.door_gets) << c.setting;
        caller.read_to_end();
        caller.hang_up();
        const pid_t pid = node.pid();
        node.stop();
        EXPECT_EQ(fs::exists(here / "node.log"), c.file) << c.setting;
        if (c.file) {
            EXPECT_EQ(lines_of(here / "node.log", pid).size(), 5u);
            fs::remove(here / "node.log");
        }
        EXPECT_TRUE(fs::is_empty(here)) << c.setting;
    }
}

// A log that cannot be written: no directory for it, a directory, a FIFO nobody reads, a FIFO
// whose reader has let it fill. The caller's call is the same, the node's output the same.
TEST_F(SessionLog, AnUnwritableLogChangesNothingForTheCaller) {
    const fs::path fifo = root / "no-reader", full = root / "full";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(full.c_str(), 0600), 0);
    const int reader = open(full.c_str(), O_RDWR | O_NONBLOCK); // reads nothing
    ASSERT_GE(reader, 0);
    const std::string block(4096, 'x');
    while (write(reader, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    for (const fs::path& log : {root / "missing" / "node.log", root, fifo, full}) {
        NodeProgram node(args(), SCRAWLIX_TELNET_NODE, {}, {"SCRAWLIX_LOG=" + log.string()});
        TelnetCaller caller(node.port());
        const auto report = call_through_prompt(caller, "Jane Doe");
        EXPECT_EQ(report.at("name"), "Jane Doe") << log;
        caller.send("hello\r\nbye\r\n");
        EXPECT_NE(caller.read_until("echo: hello\r\n").size(), 0u);
        const std::string last = caller.read_to_end();
        EXPECT_NE(last.find("Back at the Scrawlix telnet node. Goodbye!"), std::string::npos)
            << log << ": " << last;
        caller.hang_up();
        node.stop();
        node.wait_for_log("node 1: door ended, exit status 0\n");
        node.wait_for_log("closing: every call is taken back\n");
    }
    EXPECT_FALSE(fs::exists(root / "missing"));
    close(reader);
}

// SCRAWLIX_LOG unset: the system log, with the node's own ident. In a mount namespace of the
// test's own a directory with a datagram socket named "log" is mounted over /dev, so the node's
// syslog call reaches the test, not the machine's journal; skipped where that cannot be had.
TEST_F(SessionLog, UnsetIsTheSystemLogWithTheNodesIdent) {
    constexpr int Skip = 77;
    const fs::path dev = root / "dev", missing = root / "no-door";
    fs::create_directories(dev);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        const int null = open("/dev/null", O_RDWR);
        if (unshare(CLONE_NEWNS) != 0) _exit(Skip);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(Skip);
        const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dev / "log").string();
        if (path.size() >= sizeof addr.sun_path) _exit(Skip);
        path.copy(addr.sun_path, path.size());
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            _exit(Skip);
        if (mount(dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0) _exit(Skip);
        const pid_t node = fork();
        if (node == 0) {
            dup2(null, 1);
            dup2(null, 2);
            unsetenv("SCRAWLIX_LOG");
            execl(SCRAWLIX_TELNET_NODE, SCRAWLIX_TELNET_NODE, "--door", missing.c_str(),
                  "--door-dir", door_dir.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(node, &status, 0);
        std::string report = std::to_string(node) + " " + std::to_string(status) + "\n";
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 5000) == 1) {
            char buf[8192];
            const ssize_t n = recv(sock, buf, sizeof buf, 0);
            if (n > 0) report.append(buf, static_cast<size_t>(n));
        }
        _exit(write(out[1], report.data(), report.size()) < 0 ? 1 : 0);
    }
    close(out[1]);
    std::string report;
    char buf[8192];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == Skip)
        GTEST_SKIP() << "no mount namespace of the test's own here (needs root)";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::istringstream head(report);
    pid_t pid = 0;
    int node_status = 0;
    head >> pid >> node_status;
    EXPECT_TRUE(WIFEXITED(node_status) && WEXITSTATUS(node_status) == 1) << node_status;
    const std::string datagram = report.substr(report.find('\n') + 1);
    // LOG_USER | LOG_ERR, the node's ident and pid, the line.
    EXPECT_EQ(datagram.rfind("<11>", 0), 0u) << datagram;
    EXPECT_NE(datagram.find(" scrawlix-telnet-node[" + std::to_string(pid) +
                            "]: ended at start-up: no door binary at " + missing.string()),
              std::string::npos)
        << datagram;
}

// A command that runs the node in a mount namespace of its own whose /dev is `dev`, with the
// machine's /dev/null and /dev/urandom bound into it: the node's system log is whatever
// `dev/log` is there. Empty where that cannot be had (it needs root).
std::vector<std::string> with_dev(const fs::path& dev) {
    if (geteuid() != 0 || std::system("unshare --mount true 2>/dev/null") != 0) return {};
    for (const char* f : {"null", "urandom"}) std::ofstream(dev / f).put('\0');
    return {"unshare",
            "--mount",
            "sh",
            "-c",
            "mount --bind /dev/null \"$0/null\" && mount --bind /dev/urandom \"$0/urandom\" && "
            "mount --bind \"$0\" /dev && exec \"$@\"",
            dev.string()};
}

// A datagram socket at `path`, as a system log daemon has at /dev/log.
int log_socket(const fs::path& path) {
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_LT(path.string().size(), sizeof addr.sun_path);
    path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return sock;
}

// Where no system log daemon listens (no /dev/log, as in a container) the default session log
// is lost: the node says so once at start, and only then.
TEST_F(SessionLog, NoSystemLogIsSaidOnceAtStart) {
    const std::string note = "no system log here (no /dev/log)";
    for (const bool daemon : {false, true}) {
        const fs::path dev = root / (daemon ? "dev-with-log" : "dev-without");
        fs::create_directories(dev);
        const std::vector<std::string> wrapper = with_dev(dev);
        if (wrapper.empty())
            GTEST_SKIP() << "no mount namespace of the test's own here (needs root)";
        const int sock = daemon ? log_socket(dev / "log") : -1;
        NodeProgram node(args(), SCRAWLIX_TELNET_NODE, wrapper, {"SCRAWLIX_LOG"});
        TelnetCaller caller(node.port());
        call_through_prompt(caller, "Quick Exit");
        caller.read_to_end();
        caller.hang_up();
        node.wait_for_log("node 1: free");
        const std::string out = node.log();
        const size_t at = out.find(note);
        EXPECT_EQ(at != std::string::npos, !daemon) << out;
        if (at != std::string::npos) {
            EXPECT_EQ(out.find(note, at + 1), std::string::npos) << out;
        }
        if (sock >= 0) close(sock);
    }
}

// A door that ends with a status other than 0, or by a signal, is a warning in the system log;
// one that ends with 0 is information.
TEST_F(SessionLog, ADoorsEndIsAWarningUnlessItsStatusIsZero) {
    const fs::path dev = root / "dev";
    fs::create_directories(dev);
    const std::vector<std::string> wrapper = with_dev(dev);
    if (wrapper.empty()) GTEST_SKIP() << "no mount namespace of the test's own here (needs root)";
    const int sock = log_socket(dev / "log");
    NodeProgram node(args(), SCRAWLIX_TELNET_NODE, wrapper, {"SCRAWLIX_LOG"});
    const struct {
        std::string name, ended, priority; // LOG_USER | LOG_INFO is 14, | LOG_WARNING 12
    } doors[] = {
        {"Quick Exit", "ended: exit status 0", "<14>"},
        {"Exit Three", "ended: exit status 3", "<12>"},
        {"Killed", "ended: signal 9", "<12>"},
    };
    for (const auto& d : doors) {
        TelnetCaller caller(node.port());
        call_through_prompt(caller, d.name);
        caller.read_to_end();
        std::string datagram;
        for (int i = 0; i < 50 && datagram.find(d.ended) == std::string::npos; ++i) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 200) != 1) continue;
            char buf[8192];
            const ssize_t n = recv(sock, buf, sizeof buf, 0);
            datagram.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
        }
        ASSERT_NE(datagram.find(d.ended), std::string::npos) << d.name;
        EXPECT_EQ(datagram.substr(0, 4), d.priority) << datagram;
    }
    close(sock);
}

} // namespace
