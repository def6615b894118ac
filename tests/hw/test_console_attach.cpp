// The door's side of the console socket, in-process with real sockets: the socket file and who
// may use it, the answers to queries and attaches, frames out and keys in through the host's
// display and keyboard, and consoles that stop reading or go away.
#include "hw/host/console/attached_console.h"
#include "hw/host/console/console_listener.h"
#include "hw/host/console/console_protocol.h"
#include "hw/host/console/console_socket.h"
#include "hw/host/frame.h"
#include "hw/host/host_clock.h"
#include "hw/host/host_console.h"
#include "hw/host/host_display.h"
#include "hw/host/host_keyboard.h"
#include "hw/machine/keys.h"

#include "support/console_client.h"
#include "support/harness.h"
#include "tests/support/sanitized.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace console = hw::host::console;
using hw::host::AttachedConsole;
using hw::host::ConsoleListener;
using namespace std::chrono_literals;

using Client = harness::ConsoleClient;

class ConsoleSocket : public ::testing::Test {
protected:
    fs::path socket_path() const { return dir / console::SocketName; }
    std::unique_ptr<ConsoleListener> listen() {
        return ConsoleListener::open(dir.string(), [] {
            return console::SessionSummary{4, "JANE DOE", 37};
        });
    }
    // Services the listener until `done`, at most a second.
    template <typename F>
    static bool serve_until(ConsoleListener& l, F done) {
        for (int i = 0; i < 1000; ++i) {
            l.service(hw::host::monotonic_ms());
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // The answer line a client gets, serving the listener meanwhile.
    static std::string answer_to(ConsoleListener& l, Client& c) {
        std::string got;
        serve_until(l, [&] {
            got += c.take();
            return got.find('\n') != std::string::npos;
        });
        return got;
    }
    const harness::DoorDir scratch;
    const fs::path dir{scratch.path()};
};

TEST_F(ConsoleSocket, TheSocketIsTheDoorUsersAloneAndGoesWithTheListener) {
    {
        auto l = listen();
        ASSERT_NE(l, nullptr);
        struct stat st;
        ASSERT_EQ(lstat(socket_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
}

// Descriptors not open below the soft limit.
int free_descriptors() {
    rlimit r;
    getrlimit(RLIMIT_NOFILE, &r);
    int n = 0;
    for (rlim_t fd = 0; fd < r.rlim_cur; ++fd)
        if (fcntl(static_cast<int>(fd), F_GETFD) < 0) ++n;
    return n;
}

// Lowers the soft descriptor limit of the process so that exactly `free` descriptors can
// still be had, and puts it back at the end.
class FewDescriptors {
public:
    explicit FewDescriptors(int free) {
        getrlimit(RLIMIT_NOFILE, &old_);
        int fd = 0;
        for (int found = 0; found < free; ++fd)
            if (fcntl(fd, F_GETFD) < 0) ++found;
        rlimit low = old_;
        low.rlim_cur = static_cast<rlim_t>(fd);
        setrlimit(RLIMIT_NOFILE, &low);
    }
    ~FewDescriptors() { setrlimit(RLIMIT_NOFILE, &old_); }

private:
    rlimit old_;
};

// A door under a low `ulimit -n` goes without its console rather than let the listener take
// what SCROLL and the append need; with enough room it listens.
TEST_F(ConsoleSocket, TheListenerNeverTakesWhatTheSessionNeeds) {
    SKIP_WHERE_SANITIZED();
    for (int free = 1; free <= ConsoleListener::ReservedFds + 6; ++free) {
        SCOPED_TRACE("free descriptors: " + std::to_string(free));
        FewDescriptors few(free);
        ASSERT_EQ(free_descriptors(), free);
        auto l = listen();
        if (l) {
            EXPECT_GE(free_descriptors(), ConsoleListener::ReservedFds);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
            EXPECT_LT(free, ConsoleListener::ReservedFds + 6) << "no listener with room for it";
        }
    }
}

TEST_F(ConsoleSocket, AStaleSocketIsReplacedALiveOneAndOtherFilesLeftAlone) {
    // Left by a door that was killed: bound, never listened on, never removed.
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socket_path().c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    auto first = listen();
    ASSERT_NE(first, nullptr) << "the stale socket was not replaced";

    // A second door in the same directory does without; the first one's socket stays.
    EXPECT_EQ(listen(), nullptr);
    ASSERT_TRUE(fs::is_socket(socket_path()));
    Client c(dir);
    ASSERT_TRUE(c.connected());
    c.send("QUERY\n");
    EXPECT_EQ(answer_to(*first, c), "SESSION 4 37 JANE DOE\n");
    first.reset();

    // Something that is no socket keeps its name and its contents.
    std::ofstream(socket_path()) << "notes";
    EXPECT_EQ(listen(), nullptr);
    std::ifstream in(socket_path());
    std::string text;
    in >> text;
    EXPECT_EQ(text, "notes");
}

TEST_F(ConsoleSocket, AnAddressTooLongForThePathGoesThroughTheDirectory) {
    fs::path deep = dir;
    while (deep.string().size() < 200) deep /= "a-rather-long-node-directory-name";
    fs::create_directories(deep);
    auto l = ConsoleListener::open(deep.string(), {});
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(fs::is_socket(deep / console::SocketName));
    const int fd = console::connect_to_door(deep.string());
    ASSERT_GE(fd, 0);
    ::close(fd);
    l.reset();
    EXPECT_FALSE(fs::exists(deep / console::SocketName));
}

// The mode comes with the bind, whatever the door's umask, and nothing is ever changed by
// name: a symbolic link at the name (there before, or renamed over the new socket by another
// user of a directory anyone may write) is never followed.
TEST_F(ConsoleSocket, TheModeComesWithTheBindAndNoLinkAtTheNameIsFollowed) {
    const mode_t old_umask = umask(0);
    {
        auto l = listen();
        ASSERT_NE(l, nullptr);
        struct stat st;
        ASSERT_EQ(lstat(socket_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    umask(old_umask);

    const fs::path target = dir / "someone-elses-file";
    std::ofstream(target) << "kept";
    fs::permissions(target, fs::perms(0644));
    fs::create_symlink(target, socket_path());
    EXPECT_EQ(listen(), nullptr);
    EXPECT_TRUE(fs::is_symlink(socket_path()));
    fs::remove(socket_path());

    // Another user renames a link over the name again and again while doors start there.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const fs::path link = dir / "link";
        while (!stop) {
            if (::symlink(target.c_str(), link.c_str()) != 0) continue;
            ::rename(link.c_str(), socket_path().c_str());
            ::unlink(socket_path().c_str()); // the name free again for the next start
        }
    });
    for (int i = 0; i < 10000; ++i) {
        auto l = listen();
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        ASSERT_EQ(st.st_mode & 0777, 0644u) << "start " << i << " changed the link's target";
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
}

// A door that ends removes the name only while it still is its own socket: the socket a
// newer door made there after it stays, and that door still answers.
TEST_F(ConsoleSocket, AnEndingDoorLeavesAnotherDoorsNewSocketAlone) {
    auto old_door = listen();
    ASSERT_NE(old_door, nullptr);
    fs::remove(socket_path()); // a sysop cleaning up, say
    auto new_door = listen();
    ASSERT_NE(new_door, nullptr);
    old_door.reset();
    ASSERT_TRUE(fs::is_socket(socket_path()));
    Client c(dir);
    ASSERT_TRUE(c.connected());
    c.send("QUERY\n");
    EXPECT_EQ(answer_to(*new_door, c), "SESSION 4 37 JANE DOE\n");
}

// Around the address's limit of 108 bytes: a path that fits with its NUL is used as it is,
// one that does not goes through the directory's descriptor; neither overflows.
TEST_F(ConsoleSocket, PathsAtTheAddressLimit) {
    for (size_t total : {sizeof(sockaddr_un::sun_path) - 1, sizeof(sockaddr_un::sun_path),
                         sizeof(sockaddr_un::sun_path) + 1}) {
        SCOPED_TRACE(total);
        const size_t dir_size = total - 1 - std::strlen(console::SocketName);
        ASSERT_GT(dir_size, dir.string().size() + 1);
        const fs::path node =
            dir.string() + "/" + std::string(dir_size - dir.string().size() - 1, 'n');
        ASSERT_EQ((node / console::SocketName).string().size(), total);
        fs::create_directory(node);
        auto l = ConsoleListener::open(node.string(), {});
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(fs::is_socket(node / console::SocketName));
        const int fd = console::connect_to_door(node.string());
        ASSERT_GE(fd, 0);
        ::close(fd);
        l.reset();
        EXPECT_FALSE(fs::exists(fs::symlink_status(node / console::SocketName)));
        fs::remove(node);
    }
}

TEST_F(ConsoleSocket, QueriesAttachesAndASecondConsole) {
    auto l = listen();
    ASSERT_NE(l, nullptr);
    Client query(dir);
    query.send("QUERY\n");
    EXPECT_EQ(answer_to(*l, query), "SESSION 4 37 JANE DOE\n");
    EXPECT_TRUE(query.closed_by_door());
    EXPECT_EQ(l->attached(), nullptr);

    Client first(dir);
    first.send("ATTACH\r\n");
    EXPECT_EQ(answer_to(*l, first), "ATTACHED\n");
    ASSERT_NE(l->attached(), nullptr);
    const unsigned changes = l->changes();

    Client second(dir);
    second.send("ATTACH\n");
    EXPECT_EQ(answer_to(*l, second), "BUSY the session is in use by another console\n");
    EXPECT_TRUE(second.closed_by_door());
    // A query is still answered while a console is attached.
    Client again(dir);
    again.send("QUERY\n");
    EXPECT_EQ(answer_to(*l, again), "SESSION 4 37 JANE DOE\n");
    EXPECT_EQ(l->changes(), changes);

    // Once the first one has gone, another may attach.
    l->detach();
    EXPECT_EQ(l->changes(), changes + 1);
    Client third(dir);
    third.send("ATTACH\n");
    EXPECT_EQ(answer_to(*l, third), "ATTACHED\n");
    EXPECT_NE(l->attached(), nullptr);
}

TEST_F(ConsoleSocket, RequestsThatDoNotCome) {
    auto l = listen();
    ASSERT_NE(l, nullptr);
    const int64_t t0 = hw::host::monotonic_ms();
    Client silent(dir), partial(dir), garbage(dir), closes(dir);
    partial.send("ATTA");
    garbage.send(std::string(100, 'x'));
    closes.close();
    l->service(t0);
    EXPECT_EQ(garbage.take(), "BAD expected ATTACH or QUERY\n");
    // The rest wait for their line, two seconds from the accept.
    l->service(t0 + ConsoleListener::RequestTimeoutMs - 1);
    EXPECT_EQ(silent.take(), "");
    EXPECT_EQ(partial.take(), "");
    l->service(t0 + ConsoleListener::RequestTimeoutMs);
    EXPECT_EQ(silent.take(), "BAD no request came\n");
    EXPECT_EQ(partial.take(), "BAD no request came\n");
    EXPECT_TRUE(silent.closed_by_door());
    EXPECT_EQ(l->attached(), nullptr);
    // While they wait, what the wait wakes for: the listening socket and each of them.
    Client waiting(dir);
    l->service(hw::host::monotonic_ms());
    pollfd fds[ConsoleListener::MaxWakeFds];
    EXPECT_EQ(l->wake_fds(fds, ConsoleListener::MaxWakeFds), 2u);
}

TEST_F(ConsoleSocket, APeerOfAnotherUserIsToldWhyAndClosed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto l = listen();
    ASSERT_NE(l, nullptr);
    // Open to everyone (a mistake of the sysop's), so that only the check on the peer is left.
    fs::permissions(dir, fs::perms::all);
    fs::permissions(socket_path(), fs::perms::all);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(out[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        Client c(dir);
        if (!c.connected()) _exit(4);
        ::send(c.fd(), "ATTACH\n", 7, MSG_NOSIGNAL);
        std::string got;
        char buf[256];
        for (ssize_t n; (n = recv(c.fd(), buf, sizeof buf, 0)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        [[maybe_unused]] ssize_t w = write(out[1], got.data(), got.size());
        _exit(0);
    }
    ::close(out[1]);
    int status = 0;
    serve_until(*l, [&] { return waitpid(child, &status, WNOHANG) == child; });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string told;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        told.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(told, "REFUSED this session is run by uid 0; only that user and root may attach "
                    "(you are uid 65534)\n");
    EXPECT_EQ(l->attached(), nullptr);
}

// Root may attach to any user's door, as to its own: a door run by another user answers root.
TEST_F(ConsoleSocket, ADoorOfAnotherUserAnswersRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a door as another user";
    constexpr uid_t Nobody = 65534;
    ASSERT_EQ(chown(dir.c_str(), Nobody, Nobody), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t door = fork();
    if (door == 0) {
        ::close(ready[0]);
        if (setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(3);
        auto l = listen();
        const char listening = l ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = write(ready[1], &listening, 1);
        if (!l) _exit(4);
        // Until the console is attached, or for ten seconds.
        const int64_t until = hw::host::monotonic_ms() + 10000;
        while (!l->attached() && hw::host::monotonic_ms() < until) {
            l->service(hw::host::monotonic_ms());
            std::this_thread::sleep_for(1ms);
        }
        _exit(0);
    }
    ::close(ready[1]);
    char listening = 0;
    ASSERT_EQ(read(ready[0], &listening, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(listening, 'y');
    Client c(dir);
    ASSERT_TRUE(c.connected());
    c.send("ATTACH\n");
    std::string got;
    for (pollfd p{c.fd(), POLLIN, 0};
         got.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0;) {
        const std::string more = c.take();
        if (more.empty()) break;
        got += more;
    }
    EXPECT_EQ(got, "ATTACHED\n");
    kill(door, SIGKILL);
    waitpid(door, nullptr, 0);
}

// With no descriptor left at all, a console that connects is still taken (with the spare
// descriptor the listener keeps for this), told why and closed, and the spare is had again for
// the next one: the listening socket's queue drains instead of waking every wait at once.
TEST_F(ConsoleSocket, WithNoDescriptorLeftConsolesAreTurnedAwayWithTheSpareOne) {
    SKIP_WHERE_SANITIZED();
    auto l = listen();
    ASSERT_NE(l, nullptr);
    Client first(dir), second(dir);
    ASSERT_TRUE(first.connected() && second.connected());
    {
        FewDescriptors few(2);
        const int taken[2] = {dup(0), dup(0)};
        ASSERT_EQ(free_descriptors(), 0);
        l->service(hw::host::monotonic_ms());
        EXPECT_EQ(free_descriptors(), 0) << "the spare was not had again";
        for (int fd : taken) ::close(fd);
    }
    for (Client* c : {&first, &second}) {
        EXPECT_EQ(c->take(), "BUSY the door has no descriptors to spare\n");
        EXPECT_TRUE(c->closed_by_door());
    }
    // With descriptors again, the next console is answered as ever.
    Client third(dir);
    third.send("QUERY\n");
    EXPECT_EQ(answer_to(*l, third), "SESSION 4 37 JANE DOE\n");
}

// ---- an attached console

TEST(AttachedConsole, AConsoleThatStopsReadingIsGone) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    AttachedConsole console(pair[0]);
    const std::string chunk(16 * 1024, 'f');
    // The socket takes what it can, the rest is queued, never waited for.
    while (!console.output_waiting()) ASSERT_TRUE(console.write_all(chunk));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(console.write_all(chunk));
    const int64_t stalled = hw::host::monotonic_ms();
    console.flush(stalled + AttachedConsole::StallMs - 1000);
    EXPECT_FALSE(console.gone());
    // A console that reads, however slowly, is not stalled.
    char buf[16 * 1024];
    ASSERT_GT(recv(pair[1], buf, sizeof buf, MSG_DONTWAIT), 0);
    console.flush(stalled + AttachedConsole::StallMs - 500);
    console.flush(stalled + 2 * AttachedConsole::StallMs - 1000);
    EXPECT_FALSE(console.gone());
    console.flush(stalled + 2 * AttachedConsole::StallMs);
    EXPECT_TRUE(console.gone());
    EXPECT_FALSE(console.write_all("x"));
    ::close(pair[1]);
}

TEST(AttachedConsole, ItsQueueIsBounded) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    AttachedConsole console(pair[0]);
    const std::string chunk(16 * 1024, 'f');
    size_t written = 0;
    while (console.write_all(chunk) && written < 64 * 1024 * 1024) written += chunk.size();
    EXPECT_TRUE(console.gone());
    int sndbuf = 0;
    socklen_t len = sizeof sndbuf;
    getsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, &len);
    EXPECT_LE(written,
              AttachedConsole::MaxQueuedBytes + static_cast<size_t>(sndbuf) + chunk.size());
    ::close(pair[1]);
}

TEST(AttachedConsole, KeysComeWithoutTheSizeReportsAndThenTheEnd) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    AttachedConsole console(pair[0], "a\x1b[8;30;90t");
    int rows = 0, cols = 0;
    EXPECT_TRUE(console.size(rows, cols));
    EXPECT_EQ(rows, 30);
    const std::string sent = "b\x1b[8;40;100tc\x1b";
    ASSERT_EQ(send(pair[1], sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    uint8_t buf[64];
    std::string keys;
    for (long n; (n = console.read_keys(buf, sizeof buf)) > 0;)
        keys.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    // The lone ESC at the end counts as typed once nothing more waits.
    EXPECT_EQ(keys, "abc\x1b");
    EXPECT_TRUE(console.size(rows, cols));
    EXPECT_EQ(rows, 40);
    EXPECT_EQ(cols, 100);
    ::close(pair[1]);
    EXPECT_EQ(console.read_keys(buf, sizeof buf), -1);
    EXPECT_TRUE(console.gone());
}

// ---- the host's console, display and keyboard

class AttachedSession : public ConsoleSocket {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_dir = cwd;
        // The console listens in the door's current directory as it found it.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        host = std::make_unique<hw::HostConsole>(true); // dark: never the test's terminal
        ASSERT_EQ(chdir(old_dir.c_str()), 0);
        host->line_opening(true);
        host->set_session_summary([] { return console::SessionSummary{2, "CALLER", 9}; });
        host->startup_done();
        keyboard = std::make_unique<hw::HostKeyboard>(*host);
        display = std::make_unique<hw::HostDisplay>(*host, model);
        for (int c = 0; c < 11; ++c)
            model.cells[0][c].glyph = static_cast<uint8_t>("GRAFFITI ON"[c]);
    }
    void TearDown() override {
        display.reset();
        keyboard.reset();
        host.reset();
    }
    void tend() { host->tend(hw::host::monotonic_ms(), true); }
    // The next key word from the console, waiting at most a second.
    uint16_t next_key() {
        for (int i = 0; i < 1000; ++i) {
            if (uint16_t w = keyboard->take()) return w;
            std::this_thread::sleep_for(1ms);
        }
        return 0;
    }
    // Attaches a client and reads its answer and first frame.
    std::string attach(Client& c) {
        c.send("ATTACH\n");
        for (int i = 0; i < 1000 && !host->attached(); ++i) {
            tend();
            std::this_thread::sleep_for(1ms);
        }
        display->present();
        return c.take();
    }
    std::string old_dir;
    hw::ScreenModel model;
    std::unique_ptr<hw::HostConsole> host;
    std::unique_ptr<hw::HostKeyboard> keyboard;
    std::unique_ptr<hw::HostDisplay> display;
};

const std::string WholeFramePrefix = "\x1b[0m\x1b[2J\x1b[4 q";

TEST_F(AttachedSession, FramesOutKeysInAndTheConsoleGoes) {
    ASSERT_TRUE(fs::is_socket(socket_path()));
    EXPECT_EQ(host->device(), nullptr); // headless: nothing drawn, no key
    EXPECT_FALSE(host->shell_possible());
    EXPECT_FALSE(host->keyboard_present());

    Client c(dir);
    const hw::Frame first = hw::capture_frame(model);
    EXPECT_EQ(attach(c), "ATTACHED\n" + WholeFramePrefix + hw::diff_frames(nullptr, first));
    ASSERT_NE(host->device(), nullptr);
    EXPECT_FALSE(host->shell_possible()) << "no shell on an attached console";
    EXPECT_TRUE(host->keyboard_present());

    // Only what changed, then nothing when nothing did.
    model.cells[1][0].glyph = '!';
    display->changed();
    display->present();
    EXPECT_EQ(c.take(), hw::diff_frames(&first, hw::capture_frame(model)));
    display->present();
    EXPECT_EQ(c.take(), "");

    // Keys through the key decoder, the size reports taken out before it.
    c.send("q\x1b[8;20;70t\x1b[19~");
    EXPECT_EQ(next_key(), hw::key_word_for_char('q'));
    EXPECT_EQ(next_key(), hw::key_word(66, 0)); // F8
    display->present();
    EXPECT_EQ(c.take(), hw::HostDisplay::too_small_notice(20, 70));
    c.send("\x1b[8;25;80t");
    keyboard->peek();
    std::this_thread::sleep_for(2ms);
    keyboard->peek();
    display->present();
    EXPECT_EQ(c.take(), WholeFramePrefix + hw::diff_frames(nullptr, hw::capture_frame(model)));

    // The console goes: the door is headless again, and another one may come.
    const unsigned generation = host->generation();
    c.close();
    for (int i = 0; i < 1000 && host->attached(); ++i) {
        keyboard->peek();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(host->attached());
    EXPECT_EQ(host->device(), nullptr);
    EXPECT_FALSE(host->keyboard_present());
    EXPECT_NE(host->generation(), generation);
    Client next(dir);
    EXPECT_EQ(attach(next).substr(0, 9 + WholeFramePrefix.size()), "ATTACHED\n" + WholeFramePrefix);
}

TEST_F(AttachedSession, AConsoleThatStopsReadingIsDetachedAndNeverHoldsTheDoor) {
    Client c(dir);
    attach(c);
    ASSERT_TRUE(host->attached());
    // Whole screens that change every time, far more than the socket and the queue hold.
    for (int frame = 0; frame < 2000 && host->attached(); ++frame) {
        for (auto& row : model.cells)
            for (auto& cell : row) cell.glyph = static_cast<uint8_t>('A' + frame % 26);
        display->changed();
        display->present();
    }
    EXPECT_FALSE(host->attached());
    // Nothing more is written to it, and the door is headless: a frame goes nowhere.
    model.cells[0][0].glyph = '#';
    display->changed();
    display->present();
    Client next(dir);
    EXPECT_EQ(attach(next).substr(0, 9), "ATTACHED\n");
}

TEST_F(AttachedSession, AnAttachIsNoticedWhileOutputRuns) {
    // Output runs: the door looks for a local key at every line and never waits, so only the
    // key polls can notice the console, every few milliseconds.
    keyboard->peek();
    Client c(dir);
    c.send("ATTACH\n");
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    for (int lines = 0; std::chrono::steady_clock::now() < deadline && !host->attached(); ++lines) {
        model.cells[5][lines % 80].glyph = static_cast<uint8_t>('a' + lines % 26);
        display->changed();
        keyboard->peek();
    }
    ASSERT_TRUE(host->attached());
    display->present();
    EXPECT_EQ(c.take().substr(0, 9 + WholeFramePrefix.size()), "ATTACHED\n" + WholeFramePrefix);
}

TEST_F(AttachedSession, QueriesAreAnsweredFromTheSessionSummary) {
    Client c(dir);
    c.send("QUERY\n");
    std::string got;
    for (int i = 0; i < 1000 && got.find('\n') == std::string::npos; ++i) {
        tend();
        got += c.take();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got, "SESSION 2 9 CALLER\n");
}

} // namespace
