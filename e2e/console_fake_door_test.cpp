// scrawlix-console against sockets that are no honest door: directory names and answers full of
// escape sequences and C1 controls, a socket whose queue is full and nobody accepts, frames that
// set terminal modes, a socket served by a user who does not own its directory. The tool's raw
// output (read from its pseudo-terminal, not through an emulator) must hold no control byte
// from outside and no mode change the tool did not make itself; the tool never hangs.
#include "door_dir.h"
#include "headless_door.h"

#include "hw/host/console/console_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The tool in a pseudo-terminal of 25 by 80, its output kept byte for byte.
class RawConsole {
public:
    explicit RawConsole(const std::vector<std::string>& args) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(SCRAWLIX_CONSOLE));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(SCRAWLIX_CONSOLE, argv.data());
            _exit(127);
        }
    }
    ~RawConsole() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    void send(const std::string& bytes) {
        [[maybe_unused]] ssize_t n = write(master_, bytes.data(), bytes.size());
    }
    // Reads until the output holds `text`; false at the timeout.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        const auto until = Clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            if (Clock::now() >= until || !read_some(50)) return false;
        }
        return true;
    }
    // Reads until the tool exits: its exit code, -1 when it still runs at the timeout (it is
    // killed then).
    int wait_exit(std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        while (Clock::now() < until) {
            read_some(50);
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                while (read_some(50)) {
                }
                status_ = exit_code(st);
                return status_;
            }
        }
        return -1;
    }
    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }
    int master() const { return master_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string output_;
    // False when nothing more can come.
    bool read_some(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return !(p.revents & (POLLHUP | POLLERR));
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }
};

// A listening socket at `path`; `backlog` as listen() takes it.
int listen_at(const fs::path& path, int backlog = 8) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A door of the test's own on the console socket of `dir`: every connection gets `answer`
// right after its request line; afterwards whatever the connection sends is kept.
class FakeDoor {
public:
    FakeDoor(const fs::path& dir, std::string answer) : answer_(std::move(answer)) {
        fs::create_directories(dir);
        fd_ = listen_at(dir / SocketName);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDoor() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool listening() const { return fd_ >= 0; }
    // What the last connection sent after its request line, once it closed.
    std::string received() {
        for (int i = 0; i < 200 && !closed_; ++i) usleep(10000);
        return received_;
    }

private:
    std::string answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::string received_;
    std::thread thread_;

    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string got;
            bool answered = false;
            while (!stop_) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 20) <= 0) continue;
                char buf[4096];
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
                if (!answered && got.find('\n') != std::string::npos) {
                    got.erase(0, got.find('\n') + 1);
                    send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                    answered = true;
                }
            }
            close(c);
            received_ = got;
            closed_ = true;
        }
    }
};

// A door that attaches the console and then never reads what it sends.
class DeafDoor {
public:
    explicit DeafDoor(const fs::path& dir) {
        fd_ = listen_at(dir / SocketName);
        thread_ = std::thread([this] { serve(); });
    }
    ~DeafDoor() {
        stop_ = true;
        thread_.join();
        if (conn_ >= 0) close(conn_);
        close(fd_);
    }
    bool listening() const { return fd_ >= 0; }

private:
    int fd_ = -1, conn_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    void serve() {
        for (pollfd p{fd_, POLLIN, 0}; !stop_ && conn_ < 0;)
            if (poll(&p, 1, 20) > 0) conn_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The request, then nothing more is read.
        std::string got;
        for (pollfd q{conn_, POLLIN, 0}; !stop_ && got.find('\n') == std::string::npos;) {
            char c;
            if (poll(&q, 1, 20) > 0 && recv(conn_, &c, 1, 0) == 1) got += c;
        }
        const std::string answer = "ATTACHED\nREADY";
        send(conn_, answer.data(), answer.size(), MSG_NOSIGNAL);
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

// A field of /proc/PID/status, such as "State" or "voluntary_ctxt_switches".
std::string status_field(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
    return "";
}

// The sequences a door's screen is drawn with, and those the tool writes itself when it takes
// the terminal and gives it back: positions, colours, the clear screen, the cursor's shape and
// visibility. Nothing sets a mode of the terminal.
const std::regex ScreenSequence(R"(\x1b\[((\d+;\d+)?H|2J|\?25[hl]|[0-6] q|\d+(;\d+){0,3}m))");

// What is wrong with the tool's output: a control byte other than CR and LF, a C1 control, a
// byte that is no UTF-8, a bidirectional control, or an escape sequence that is no screen
// sequence. "" when nothing is.
std::string outside_controls(std::string out) {
    // The tool's own reset of every mode, once, as it lets go of the terminal.
    const size_t reset = out.find(hw::host::console::ModeResetBytes);
    if (reset != std::string::npos) out.erase(reset, sizeof hw::host::console::ModeResetBytes - 1);
    for (size_t i = 0; i < out.size();) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1b) {
            std::smatch m;
            const std::string rest = out.substr(i, 32);
            if (!std::regex_search(rest, m, ScreenSequence, std::regex_constants::match_continuous))
                return "a sequence at " + std::to_string(i) + ": " + rest.substr(1, 12);
            i += static_cast<size_t>(m.length());
        } else if (b == '\r' || b == '\n' || (b >= 0x20 && b < 0x7f)) {
            ++i;
        } else if (b < 0x20 || b == 0x7f) {
            return "control " + std::to_string(b) + " at " + std::to_string(i);
        } else {
            // UTF-8 with no C1 control (U+0080 to U+009F is C2 80 to C2 9F).
            const size_t length = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 0;
            if (length == 0 || i + length > out.size()) return "no UTF-8 at " + std::to_string(i);
            for (size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(out[i + k]) & 0xc0) != 0x80)
                    return "no UTF-8 at " + std::to_string(i);
            if (b == 0xc2 && static_cast<unsigned char>(out[i + 1]) < 0xa0)
                return "a C1 control at " + std::to_string(i);
            // The bidirectional marks, embeddings, overrides and isolates.
            char32_t cp = b & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
            for (size_t k = 1; k < length; ++k)
                cp = cp << 6 | (static_cast<unsigned char>(out[i + k]) & 0x3f);
            if (cp == 0x61c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
                (cp >= 0x2066 && cp <= 0x2069))
                return "a bidirectional control at " + std::to_string(i);
            i += length;
        }
    }
    return "";
}

// A socket whose queue is full and whose door never accepts: a connect to it waits for ever.
struct FullQueue {
    explicit FullQueue(const fs::path& dir) {
        fs::create_directories(dir);
        fd = listen_at(dir / SocketName, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (dir / SocketName).c_str(), sizeof address.sun_path - 1);
        for (int i = 0; i < 8; ++i) {
            const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (connect(c, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                full = errno == EAGAIN;
                close(c);
                break;
            }
            held.push_back(c);
        }
    }
    ~FullQueue() {
        for (int c : held) close(c);
        close(fd);
    }
    int fd = -1;
    bool full = false;
    std::vector<int> held;
};

const std::string HostileName = "\x1b]0;owned\x07\x1b[2J\x1b[31m\u202e\u2066";
const std::string ShownHostileName = "?]0;owned??[2J?[31m??";

TEST(ConsoleFakeDoor, TheListShowsNoOutsideControlAndWaitsForNoSocket) {
    const TempDir bbs;
    // A directory whose name works a terminal, holding a socket that takes the query and never
    // answers; a door whose refusal is full of C1 controls; one whose queue is full; and a
    // session beside them.
    FakeDoor silent(bbs.path() / HostileName, "");
    FakeDoor bad(bbs.path() / "bad", "BAD \xc2\x9b"
                                     "2J\xc2\x9d"
                                     "0;owned\xc2\x9c\x9b"
                                     "31m red\n");
    FakeDoor session(bbs.path() / "node1", "SESSION 1 30 Ada Quill\n");
    const FullQueue stuck(bbs.path() / "stuck");
    ASSERT_TRUE(silent.listening() && bad.listening() && session.listening());
    ASSERT_TRUE(stuck.full) << "the socket's queue could not be filled";

    const auto started = Clock::now();
    RawConsole list({"--list", bbs.path().string()});
    EXPECT_EQ(list.wait_exit(20s), 0) << list.output();
    // Three doors that answer nothing, each given its second.
    EXPECT_LT(Clock::now() - started, 10s);
    const std::string& out = list.output();
    EXPECT_EQ(outside_controls(out), "") << out;
    EXPECT_NE(
        out.find("the door in " + (bbs.path() / ShownHostileName).string() + " does not answer"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("the door in " + (bbs.path() / "stuck").string() + " does not answer"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("says: ?2J?0;owned??31m red"), std::string::npos) << out;
    EXPECT_NE(out.find("   1            30  Ada Quill"), std::string::npos) << out;
}

// Another user's many sockets that take the query and never answer cost the list their one
// deadline together, not a second each, before the session beside them is listed.
TEST(ConsoleFakeDoor, ManySilentSocketsHoldTheListOnlyOnce) {
    const TempDir bbs;
    std::vector<std::unique_ptr<FakeDoor>> silent;
    for (int i = 0; i < 30; ++i)
        silent.push_back(std::make_unique<FakeDoor>(bbs.path() / ("node" + std::to_string(i)), ""));
    FakeDoor session(bbs.path() / "zlive", "SESSION 7 30 Ada Quill\n");
    for (const auto& door : silent) ASSERT_TRUE(door->listening());
    ASSERT_TRUE(session.listening());
    const auto started = Clock::now();
    RawConsole list({"--list", bbs.path().string()});
    EXPECT_EQ(list.wait_exit(60s), 0) << list.output();
    EXPECT_LT(Clock::now() - started, 10s);
    EXPECT_NE(list.output().find("   7            30  Ada Quill"), std::string::npos)
        << list.output();
}

TEST(ConsoleFakeDoor, AttachGivesUpOnAQueueNobodyTakes) {
    const TempDir dir;
    const FullQueue stuck(dir.path());
    ASSERT_TRUE(stuck.full) << "the socket's queue could not be filled";
    const auto started = Clock::now();
    RawConsole console({dir.path().string()});
    EXPECT_EQ(console.wait_exit(20s), 1) << console.output();
    EXPECT_LT(Clock::now() - started, 10s);
    EXPECT_NE(console.output().find("does not answer"), std::string::npos) << console.output();
}

TEST(ConsoleFakeDoor, FramesSetNoModeAndTheLastKeysReachTheDoor) {
    const TempDir dir;
    // Every mode the tool must not pass, among the sequences a screen is drawn with, and
    // strings and C1 controls that would retitle, query or clear the terminal.
    const std::string modes = "\x1b[?1049h\x1b[?1000h\x1b[?1006h\x1b[4h\x1b[20h\x1b[?7l\x1b[?1h"
                              "\x1b[2h\x1b[?5h";
    FakeDoor door(dir.path(), "ATTACHED\n\x1b[0m\x1b[2J\x1b[4 q\x1b[H\x1b[0;37;40mFIRST" + modes +
                                  "\x1b]0;owned\x07\x9b"
                                  "6n\xc2\x9b"
                                  "6n\xc2\x9d"
                                  "2;owned\x07\x1bP+q544e\x1b\\\x07\x0e\x1b[6n\x1b[21t\x1b[K" +
                                  modes + "\x1b[12;1H\x1b[0;93;44mSECOND \xe2\x96\x88\x1b[?25l");
    ASSERT_TRUE(door.listening());
    RawConsole console({dir.path().string()});
    ASSERT_TRUE(console.wait_for("SECOND")) << console.output();
    // Keys and the detach key in one read: the keys still reach the door.
    console.send("abc\x1d");
    EXPECT_EQ(console.wait_exit(10s), 0) << console.output();
    const std::string keys = door.received();
    EXPECT_EQ(keys.substr(keys.size() < 3 ? 0 : keys.size() - 3), "abc") << keys;
    EXPECT_EQ(keys.find('\x1d'), std::string::npos);

    const std::string& out = console.output();
    EXPECT_EQ(outside_controls(out), "") << out;
    EXPECT_NE(out.find("\x1b[H\x1b[0;37;40mFIRST"), std::string::npos) << out;
    // A C1 control is dropped alone: what followed it shows as text.
    EXPECT_NE(out.find("FIRST6n6n2;owned\x1b[12;1H\x1b[0;93;44mSECOND \xe2\x96\x88\x1b[?25l"),
              std::string::npos)
        << out;
    // The modes are put back as the tool lets go of the terminal, before its restore.
    const size_t reset = out.find(hw::host::console::ModeResetBytes);
    ASSERT_NE(reset, std::string::npos) << out;
    EXPECT_GT(reset, out.find("SECOND"));
    EXPECT_NE(out.find("detached"), std::string::npos) << out;
}

// A door run as root in a directory of another user (a BBS that runs as root) is served by
// root, which the tool trusts as it trusts the directory's owner.
TEST(ConsoleFakeDoor, ASocketServedByRootIsUsedInAnotherUsersDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
    const TempDir bbs;
    const fs::path node = bbs.path() / "node1";
    FakeDoor session(node, "SESSION 1 30 Ada Quill\n");
    ASSERT_TRUE(session.listening());
    ASSERT_EQ(chown(node.c_str(), 65534, 65534), 0);
    RawConsole list({"--list", bbs.path().string()});
    EXPECT_EQ(list.wait_exit(10s), 0) << list.output();
    EXPECT_NE(list.output().find("   1            30  Ada Quill"), std::string::npos)
        << list.output();
}

// A door that takes no more keys: the tool keeps at most a few KiB of them and then leaves its
// terminal unread (the terminal's own buffer holds what is typed beyond that, as for any
// program that does not read), however much is typed, and goes on reading frames.
TEST(ConsoleFakeDoor, KeysTheDoorDoesNotTakeAreLeftInTheTerminal) {
    const TempDir dir;
    DeafDoor door(dir.path());
    ASSERT_TRUE(door.listening());
    RawConsole console({dir.path().string()});
    ASSERT_TRUE(console.wait_for("READY")) << console.output();
    const int slave = open(ptsname(console.master()), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    fcntl(console.master(), F_SETFL, fcntl(console.master(), F_GETFL) | O_NONBLOCK);
    constexpr size_t Typed = 32 << 20;
    std::atomic<size_t> written{0};
    std::atomic<bool> stop{false};
    std::thread typist([&] {
        const std::string keys(4096, 'k');
        while (!stop && written < Typed) {
            pollfd p{console.master(), POLLOUT, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = write(console.master(), keys.data(), keys.size());
            if (n > 0) written += static_cast<size_t>(n);
        }
    });
    // The tool has stopped reading once it sleeps while typed bytes wait for it, and sleeps on
    // (no wake-up meanwhile); a tool that reads on takes all that is typed.
    bool stopped_reading = false;
    for (int i = 0; i < 3000 && !stopped_reading && written < Typed; ++i) {
        int waiting = 0;
        ioctl(slave, FIONREAD, &waiting);
        const std::string switches = status_field(console.pid(), "voluntary_ctxt_switches");
        if (waiting > 0 && status_field(console.pid(), "State").find('S') != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            int still = 0;
            ioctl(slave, FIONREAD, &still);
            stopped_reading = still >= waiting &&
                              status_field(console.pid(), "voluntary_ctxt_switches") == switches &&
                              status_field(console.pid(), "State").find('S') != std::string::npos;
        }
        if (!stopped_reading) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    typist.join();
    close(slave);
    EXPECT_TRUE(stopped_reading) << written << " bytes typed and read";
    EXPECT_LT(written, Typed);
}

TEST(ConsoleFakeDoor, ASocketServedByAnotherUserIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    const TempDir dir;
    // Root's directory; the socket is served (listened on) by nobody.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (dir.path() / SocketName).c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const pid_t server = fork();
    if (server == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0 || listen(fd, 8) != 0) _exit(1);
        for (;;) {
            const int c = accept(fd, nullptr, nullptr);
            const char answer[] = "ATTACHED\nPWNED\n";
            [[maybe_unused]] ssize_t n = write(c, answer, sizeof answer - 1);
            sleep(1);
            close(c);
        }
    }
    close(fd);
    // The server listens once a connect is queued.
    for (int i = 0; i < 100 && query(dir.path()) != "ATTACHED"; ++i) usleep(20000);

    RawConsole console({dir.path().string()});
    EXPECT_EQ(console.wait_exit(10s), 1) << console.output();
    EXPECT_NE(console.output().find("not attached: the socket in " + dir.path().string() +
                                    " is served by user 65534, who is neither the directory's "
                                    "owner (user 0) nor root"),
              std::string::npos)
        << console.output();
    EXPECT_EQ(console.output().find("PWNED"), std::string::npos) << console.output();

    RawConsole list({"--list", dir.path().string()});
    EXPECT_EQ(list.wait_exit(10s), 1) << list.output();
    EXPECT_NE(list.output().find("is served by user 65534"), std::string::npos) << list.output();
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
}

} // namespace
} // namespace e2e
