// The real door under what a hostile neighbour or a stressed BBS machine hands it: a file size
// limit just above the wall's size, SIGCHLD blocked from its start, too few descriptors with
// consoles connecting, and the one argument it answers by itself (--version).
#include "door_dir.h"
#include "headless_door.h"
#include "pty_session.h"
#include "remote_flow.h"
#include "wall_sysop.h"

#include "scrawlix_version.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using wall::Prompt;

const std::string OldWall = "An old mark\r\n-Ada Quill\r\n";

// A wall of its own and a SCROLL given as a script, run through /bin/sh.
void prepare(PtySession& door, const std::string& scroll) {
    write_file(door.dir() / "SKRIBO.ASC", OldWall);
    write_file(door.dir() / "SCROLL", "#!/bin/sh\n" + scroll);
    fs::permissions(door.dir() / "SCROLL", fs::perms::owner_all);
    door.set_env("COMSPEC", "");
    door.set_line("DOOR.SYS", 21, "0"); // no MORE prompts
}

// With a file size limit a few bytes above the wall, the mark's write stops short: the door
// puts the wall back, says so in the error exit, and ends with 0, instead of dying of SIGXFSZ
// with half a mark in the wall.
TEST(DoorAbuse, AFileSizeLimitFailsTheAppendWithoutTearingTheWall) {
    PtySession door;
    prepare(door, "exit 0\n");
    const std::string error_line = "Error in Module TELVINE. Error # =  61";
    door.start_command(
        {"prlimit", "--fsize=" + std::to_string(OldWall.size() + 5), "--", SCRAWLIX_BINARY});
    wall::Sysop sysop(door, "y\r", "cut short by the limit\r");
    sysop.watch({error_line});
    const int code = sysop.run_to_exit(30s);
    EXPECT_EQ(code, 0) << door.screen_text();
    EXPECT_TRUE(sysop.seen(error_line)) << door.screen_text();
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"), OldWall);
}

// SIGCHLD blocked in the mask the door is started with (a service manager or a BBS can hand
// that down): SCROLL's background job still never holds the door.
TEST(DoorAbuse, ABlockedSigchldLetsNoJobOfScrollHoldTheDoor) {
    PtySession door;
    prepare(door, "echo trimmed\nsleep 0.3\n(sleep 30 &)\nexit 0\n");
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &chld, &old);
    door.start(); // the child keeps the mask of the thread that starts it
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    wall::Sysop sysop(door, "y\r", "Hello\r");
    ASSERT_TRUE(sysop.run_until(Prompt::MarkEntry, 20s)) << door.screen_text();
    sysop.answer();
    // The wall again with the new mark, well before the job's 30 seconds.
    ASSERT_TRUE(sysop.run_until(Prompt::Pause, 15s)) << door.screen_text();
    EXPECT_TRUE(door.screen_contains("trimmed")) << door.screen_text();
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"), OldWall + "Hello\r\n-DEMO CALLER\r\n");
    EXPECT_EQ(sysop.run_to_exit(20s), 0) << door.screen_text();
}

// The door's processor time so far, in seconds (user and system).
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) return -1;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field); // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Holds `count` connections to the console socket in `dir` open, all the time: one the door
// closes is made again 40 ms later. Nothing is ever sent on them; the door's answers are
// counted.
class ConnectionFlood {
public:
    ConnectionFlood(const fs::path& dir, size_t count) : fds_(count, -1) {
        std::memset(&address_, 0, sizeof address_);
        address_.sun_family = AF_UNIX;
        const std::string path = (dir / SocketName).string();
        std::memcpy(address_.sun_path, path.data(),
                    std::min(path.size(), sizeof address_.sun_path - 1));
        thread_ = std::thread([this] { run(); });
    }
    ~ConnectionFlood() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    // Until the door has told `busy` connections in all that it is busy and `unanswered` that
    // no request came; false at the timeout.
    bool wait_told(size_t busy, size_t unanswered, std::chrono::seconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (busy_ < busy || unanswered_ < unanswered) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    size_t busy() const { return busy_; }

private:
    void run() {
        std::vector<std::string> got(fds_.size());
        std::vector<int> pause(fds_.size(), 0); // looks until a closed one is made again
        while (!stop_) {
            for (size_t i = 0; i < fds_.size(); ++i) {
                int& fd = fds_[i];
                if (fd < 0 && pause[i] > 0) {
                    --pause[i];
                    continue;
                }
                char buf[256];
                const ssize_t n = fd >= 0 ? recv(fd, buf, sizeof buf, MSG_DONTWAIT) : 0;
                if (n > 0) {
                    got[i].append(buf, static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                // Closed by the door: what it said; a new connection after a pause.
                if (got[i].rfind("BUSY ", 0) == 0) ++busy_;
                if (got[i] == "BAD no request came\n") ++unanswered_;
                got[i].clear();
                if (fd >= 0) {
                    close(fd);
                    fd = -1;
                    pause[i] = 8;
                    continue;
                }
                fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) !=
                    0) {
                    close(fd);
                    fd = -1;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    sockaddr_un address_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> busy_{0}, unanswered_{0};
    std::thread thread_;
};

// Sixteen descriptors and a dozen consoles that connect and say nothing, again and again: the
// door never spins on a listening socket it cannot accept from, and keeps what the mark needs
// (the wall, SCROLL's pipe), so the mark is stored.
TEST(DoorAbuse, ConsolesThatTakeEveryDescriptorCannotCostTheMark) {
    HeadlessDoor door(DoorLine::StdioSocket);
    write_file(door.dir() / "SKRIBO.ASC", OldWall);
    write_file(door.dir() / "SCROLL", "#!/bin/sh\necho trimmed\n");
    fs::permissions(door.dir() / "SCROLL", fs::perms::owner_all);
    door.set_line("DOOR.SYS", 21, "0");
    door.start();
    const rlimit few{16, 16};
    ASSERT_EQ(prlimit(door.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
    DoorCaller caller(door);
    ASSERT_TRUE(caller.expect(remote::Pause)); // the banner's pause
    ASSERT_TRUE(fs::is_socket(door.socket()));
    {
        ConnectionFlood flood(door.dir(), 12);
        // The door waits at the pause meanwhile. From the moment the consoles hold every
        // descriptor it has to spare (one is told the door is busy) until the one it holds
        // has had its two seconds and more have been turned away, it does not spin.
        ASSERT_TRUE(flood.wait_told(1, 0, 30s));
        const double before = cpu_seconds(door.pid());
        ASSERT_TRUE(flood.wait_told(flood.busy() + 10, 1, 30s));
        const double used = cpu_seconds(door.pid()) - before;
        EXPECT_LT(used, 0.5) << "the door spun while the consoles took its descriptors";
        bool marked = false;
        caller.say(" ");
        for (bool goodbye = false; !goodbye;) {
            switch (caller.expect_one_of({remote::Pause, remote::More, remote::Question,
                                          remote::MarkPrompt, remote::Goodbye})) {
            case 0:
                caller.say(" ");
                break;
            case 1:
                caller.say("C");
                break;
            case 2:
                caller.say("y\r");
                break;
            case 3:
                caller.say("short of descriptors\r");
                marked = true;
                break;
            case 4:
                goodbye = true;
                break;
            default:
                FAIL() << door.caller_screen_text();
            }
        }
        EXPECT_TRUE(marked);
    }
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"),
              OldWall + "short of descriptors\r\n-DEMO CALLER\r\n");
}

// The door's pauses (the error exit's five seconds, the one before the goodbye) still serve
// the console socket: a live session is listed then, not reported as one that does not answer.
TEST(DoorAbuse, AConsoleIsAnsweredDuringTheErrorExitsPause) {
    HeadlessDoor door(DoorLine::StdioSocket);
    write_file(door.dir() / "SKRIBO.ASC", OldWall);
    door.set_line("DOOR.SYS", 21, "0");
    door.start();
    const rlimit fsize{OldWall.size() + 5, OldWall.size() + 5};
    ASSERT_EQ(prlimit(door.pid(), RLIMIT_FSIZE, &fsize, nullptr), 0);
    DoorCaller caller(door);
    for (bool marked = false; !marked;) {
        switch (caller.expect_one_of(
            {remote::Pause, remote::More, remote::Question, remote::MarkPrompt})) {
        case 0:
            caller.say(" ");
            break;
        case 1:
            caller.say("C");
            break;
        case 2:
            caller.say("y\r");
            break;
        case 3:
            caller.say("cut short by the limit\r");
            marked = true;
            break;
        default:
            FAIL() << door.caller_screen_text();
        }
    }
    ASSERT_TRUE(caller.expect("Error in Module TELVINE. Error # =  61"));
    const Listing listing = list_sessions(door.dir());
    EXPECT_EQ(listing.status, 0) << listing.output;
    EXPECT_NE(listing.output.find("DEMO CALLER"), std::string::npos) << listing.output;
    EXPECT_EQ(door.wait_exit(15s), 0);
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"), OldWall);
}

// The door's own terminal goes with the keys view shown, and a console attaches: its row 24
// says at once that F5 is off there, without the sysop changing the view.
TEST(DoorAbuse, TheKeysViewOfAConsoleAttachedAfterAHangUpSaysF5IsOff) {
    PtySession term;
    term.start();
    ASSERT_TRUE(term.wait_for_text(wall::PausePrompt)) << term.screen_text();
    term.send("\x1b[F"); // End: the keys view
    ASSERT_TRUE(term.wait_for_text("[F5] = Dos Shell")) << term.screen_text();
    kill(term.pid(), SIGHUP);
    for (int i = 0; i < 500 && !fs::exists(term.dir() / SocketName); ++i) term.pump_for(10ms);
    Console console({term.dir().string()});
    ASSERT_TRUE(console.term().wait_for_text("[F10] = Chat (F5 off)", 10s))
        << console.term().screen_text();
    console.term().send("\x1b[19~"); // F8
    EXPECT_EQ(term.wait_exit(10s), 0);
}

// --version alone prints the version and touches nothing; any other arguments are a BBS's and
// are ignored.
TEST(DoorAbuse, VersionIsTheOneArgumentTheDoorAnswers) {
    TempDir empty;
    const std::string command =
        "cd '" + empty.path().string() + "' && '" + SCRAWLIX_BINARY + "' --version";
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, std::string("scrawlix ") + SCRAWLIX_VERSION + "\n");
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

} // namespace
} // namespace e2e
