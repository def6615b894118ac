// The telnet node under callers who abuse it and on a machine short of something: after each
// abuse the node is still up, its memory and processor time stay bounded, and the next
// well-behaved caller is served.
#include "stand_in_test.h"
#include "tests/support/sanitized.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using node_test::NodeProgram;
using node_test::report_of;
using node_test::TelnetCaller;
using Clock = std::chrono::steady_clock;

// Connections to the node that do nothing (no telnet, no name), made without waiting for the
// node to take them: a node that stops accepting cannot hold the test in connect().
class HeldConnections {
public:
    HeldConnections(int port, int count) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fds_.push_back(fd);
        }
    }
    ~HeldConnections() { close_all(); }
    void close_all() {
        for (int fd : fds_) close(fd);
        fds_.clear();
    }
    // Reads what every connection got for up to `ms` (the test's side never answers) and
    // tells whether any of them got `text`.
    bool any_got(const std::string& text, int ms) {
        std::vector<std::string> got(fds_.size());
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            std::vector<pollfd> p;
            for (int fd : fds_) p.push_back({fd, POLLIN, 0});
            if (poll(p.data(), p.size(), 50) <= 0) continue;
            for (size_t i = 0; i < p.size(); ++i) {
                char buf[4096];
                const ssize_t n = p[i].revents ? recv(p[i].fd, buf, sizeof buf, 0) : 0;
                if (n > 0) got[i].append(buf, static_cast<size_t>(n));
                if (got[i].find(text) != std::string::npos) return true;
            }
        }
        return false;
    }

private:
    std::vector<int> fds_;
};

// Connections that never give a name, `count` of them, from the loopback addresses 127.0.0.2
// to 127.0.0.9 in turn, each made again as soon as the node ends it, until the flood is
// stopped: what a caller who means to hold every node does.
class UnnamedFlood {
public:
    UnnamedFlood(int port, int count) : thread_([this, port, count] { run(port, count); }) {}
    ~UnnamedFlood() {
        stop_ = true;
        thread_.join();
    }
    // Connections made so far.
    int made() const { return made_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> made_{0};
    std::thread thread_;

    static int connect_from(int port, const std::string& from) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    void run(int port, int count) {
        std::vector<int> fds(static_cast<size_t>(count), -1);
        while (!stop_) {
            std::vector<pollfd> p;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i] < 0) {
                    fds[i] = connect_from(port, "127.0.0." + std::to_string(2 + i % 8));
                    ++made_;
                }
                p.push_back({fds[i], POLLIN, 0});
            }
            if (poll(p.data(), p.size(), 50) <= 0) continue;
            for (size_t i = 0; i < p.size(); ++i) {
                if (!p[i].revents) continue;
                char buf[4096];
                const ssize_t n = recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
        for (int fd : fds) close(fd);
    }
};

class NodeAbuse : public node_test::StandInTest {
protected:
    // Waits until every call's thread has ended: the node is back to its main thread. (Each
    // thread may write a line to the system log on its way out, which a busy machine's log
    // daemon may take its time to take.)
    static void wait_until_idle(NodeProgram& node) {
        for (int i = 0; i < 6000 && node.status_kb("Threads") != 1; ++i) usleep(10000);
        EXPECT_EQ(node.status_kb("Threads"), 1) << node.log();
    }
    // The next caller after an abuse: through the prompt into the stand-in door and back.
    void a_caller_is_served(NodeProgram& node, const std::string& name = "Next Caller") {
        ASSERT_TRUE(node.running()) << node.log();
        TelnetCaller caller(node.port());
        EXPECT_EQ(call_through_prompt(caller, name)["name"], name) << node.log();
        caller.send("bye\r\n");
        EXPECT_NE(caller.read_to_end().find("Goodbye"), std::string::npos);
    }
};

// 32 connections that never give a name, four from each of eight addresses, once held every
// node, and every real caller was told every node was busy. They hold none now: callers at the
// prompt have a count of their own, and one who gives a name gets a node. Past that count a new
// caller may be refused at random, so the named caller calls again until it is let in.
TEST_F(NodeAbuse, ANamedCallerIsServedWhileUnnamedConnectionsFlood) {
    NodeProgram node(args({"--name-timeout", "2"}));
    UnnamedFlood flood(node.port(), 32);
    while (flood.made() < 32) usleep(10000);
    bool served = false;
    for (int call = 0; call < 200 && !served; ++call) {
        TelnetCaller caller(node.port());
        if (!caller.reaches("Your name: ")) continue;
        caller.send("Named Caller\r\n");
        ASSERT_EQ(report_of(caller.read_until("end\r\n"))["name"], "Named Caller") << node.log();
        caller.send("bye\r\n");
        EXPECT_NE(caller.read_to_end().find("Goodbye"), std::string::npos);
        served = true;
    }
    EXPECT_TRUE(served) << node.log();
    EXPECT_GT(flood.made(), 32); // the node ended some of the flood's connections meanwhile
}

TEST_F(NodeAbuse, NoThreadForACallerRefusesThatCaller) {
    SKIP_WHERE_SANITIZED();
    NodeProgram node(
        args({"--max-callers", "100", "--max-per-address", "100", "--max-unnamed", "100"}));
    // Room for a few threads' stacks only: the rest of the callers find no thread.
    node.limit(RLIMIT_AS, static_cast<rlim_t>(node.status_kb("VmSize") + 160 * 1024) * 1024);
    HeldConnections held(node.port(), 60);
    // The word to the refused caller is the event: the log line before it was written said
    // only that it was coming (and a slow system log once held it back for seconds).
    node.wait_for_log("cannot start a thread");
    EXPECT_TRUE(held.any_got("The node cannot take a call just now", 60000)) << node.log();
    ASSERT_TRUE(node.running()) << node.log();
    held.close_all();
    wait_until_idle(node);
    a_caller_is_served(node);
}

TEST_F(NodeAbuse, NoDescriptorLeftDoesNotSpin) {
    SKIP_WHERE_SANITIZED();
    NodeProgram node(
        args({"--max-callers", "100", "--max-per-address", "100", "--max-unnamed", "100"}));
    node.limit(RLIMIT_NOFILE, 24);
    HeldConnections held(node.port(), 60);
    EXPECT_TRUE(held.any_got("The node cannot take a call just now", 60000));
    // Every connection is taken or refused by now; the node waits without working.
    const double cpu_before = node.cpu_seconds();
    usleep(1500 * 1000);
    EXPECT_LT(node.cpu_seconds() - cpu_before, 0.5);
    EXPECT_NE(node.log().find("no descriptor free"), std::string::npos) << node.log();
    held.close_all();
    wait_until_idle(node);
    a_caller_is_served(node);
}

// The lowest descriptor number the node has free: the one the next it opens would get.
int lowest_free_descriptor(pid_t pid) {
    std::vector<int> open;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        open.push_back(std::stoi(e.path().filename().string()));
    int fd = 0;
    while (std::find(open.begin(), open.end(), fd) != open.end()) ++fd;
    return fd;
}
// Sets the node's soft descriptor limit, its hard one kept; gives the soft one it had.
rlim_t set_soft_nofile(pid_t pid, rlim_t soft) {
    rlimit l{};
    EXPECT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &l), 0);
    const rlim_t was = l.rlim_cur;
    l.rlim_cur = soft;
    EXPECT_EQ(prlimit(pid, RLIMIT_NOFILE, &l, nullptr), 0);
    return was;
}

// With no descriptor free but its spare, the node takes each caller with the spare, tells it,
// writes the refusal in its log file (which needs the descriptor too) and only then takes the
// spare back: every caller in a row is told, not the first alone.
TEST_F(NodeAbuse, EveryCallerIsToldWhenNoDescriptorIsLeft) {
    SKIP_WHERE_SANITIZED();
    const std::filesystem::path log = root / "node.log";
    NodeProgram node(args(), SCRAWLIX_TELNET_NODE, {}, {"SCRAWLIX_LOG=" + log.string()});
    // Once the node has written its first line of the log (a file it opens for each line and
    // closes again), the descriptors it keeps are all it has: the lowest of several looks.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream started(log);
        std::string first;
        if (std::getline(started, first) && first.find("started:") != std::string::npos) break;
        usleep(10000);
    }
    int lowest = lowest_free_descriptor(node.pid());
    for (int i = 0; i < 5; ++i) {
        usleep(20000);
        lowest = std::min(lowest, lowest_free_descriptor(node.pid()));
    }
    const rlim_t was = set_soft_nofile(node.pid(), static_cast<rlim_t>(lowest));
    for (int i = 0; i < 3; ++i) {
        TelnetCaller caller(node.port(), {.telnet = false});
        EXPECT_NE(caller.read_to_end().find("The node cannot take a call just now"),
                  std::string::npos)
            << "caller " << i << ": " << node.log();
    }
    set_soft_nofile(node.pid(), was);
    a_caller_is_served(node);
    node.stop();
    std::ifstream in(log);
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find(": refused: no descriptor free\n"), std::string::npos) << lines;
}

// Not even the spare's descriptor to be had: the listener rests a quarter of a second at a
// time, so the node works next to nothing meanwhile (listening again at once would spin on
// the waiting caller), and the caller is taken once a descriptor is free again.
TEST_F(NodeAbuse, WithNoDescriptorAtAllTheListenerRests) {
    SKIP_WHERE_SANITIZED();
    NodeProgram node(args());
    // Room for the standard descriptors alone, which the node keeps open: the spare it closes
    // lies above them. (poll() takes no more descriptors than the limit: the two it watches.)
    const rlim_t was = set_soft_nofile(node.pid(), 3);
    TelnetCaller waiting(node.port(), {.telnet = false});
    node.wait_for_log("the listener rests 250 ms at a time");
    const auto wall_before = Clock::now();
    const double cpu_before = node.cpu_seconds();
    usleep(1000 * 1000); // a window to watch, no event awaited
    const double cpu = node.cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    EXPECT_LT(cpu, wall / 4) << "processor seconds in " << wall << " s";
    set_soft_nofile(node.pid(), was);
    EXPECT_TRUE(waiting.reaches("Your name: ")) << node.log();
}

// A node whose soft descriptor limit is too low for --max-callers raises it; where the hard
// limit is too low as well, it takes only the callers it has descriptors for (four a call on a
// node, one at the prompt, 96 of its own) and tells the others every node is busy.
TEST_F(NodeAbuse, TooFewDescriptorsForEveryCaller) {
    SKIP_WHERE_SANITIZED();
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    {
        NodeProgram node(args({"--max-callers", "100"}), SCRAWLIX_TELNET_NODE,
                         {"prlimit", "--nofile=64:" + std::to_string(own.rlim_max)});
        rlimit l{};
        ASSERT_EQ(prlimit(node.pid(), RLIMIT_NOFILE, nullptr, &l), 0);
        const rlim_t wanted = std::min<rlim_t>(100 * 4 + 100 + 96, own.rlim_max);
        EXPECT_EQ(l.rlim_cur, wanted);
        EXPECT_NE(node.log().find("soft limit raised from 64 to " + std::to_string(wanted)),
                  std::string::npos)
            << node.log();
        a_caller_is_served(node);
    }
    NodeProgram node(args({"--max-callers", "100", "--max-per-address", "100"}),
                     SCRAWLIX_TELNET_NODE, {"prlimit", "--nofile=108:108"});
    EXPECT_NE(node.log().find("at most 108 (the hard limit), so at most 2 callers at once, not "
                              "100, and 2 at the prompt, not 100"),
              std::string::npos)
        << node.log();
    std::vector<std::unique_ptr<TelnetCaller>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<TelnetCaller>(node.port()));
        EXPECT_EQ(call_through_prompt(*held.back(), "Held " + std::to_string(i))["name"],
                  "Held " + std::to_string(i));
    }
    TelnetCaller one_more(node.port(), {.telnet = false});
    EXPECT_NE(one_more.read_to_end().find("Every node is busy"), std::string::npos);
    held.clear();
    wait_until_idle(node);
    a_caller_is_served(node);
}

// The node's output is a pipe nobody reads: once it is full, the log's lines are dropped and
// counted, and callers are served all the same. When it is read again, the next line says how
// many were dropped.
TEST_F(NodeAbuse, AnUnreadLogHoldsNoCall) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    fcntl(out[1], F_SETPIPE_SZ, 4096); // the smallest a pipe can be: it fills in a few calls
    std::vector<std::string> all = {
        SCRAWLIX_TELNET_NODE, "--port", "0", "--name", "Quick Exit", "--negotiation-ms", "100",
        "--max-per-address",  "32"};
    for (const std::string& a : args()) all.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // What the pipe holds now, read without waiting longer than `ms` for the first bytes.
    auto read_pipe = [fd = out[0]](int ms) {
        std::string got;
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        while (poll(&p, 1, got.empty() ? ms : 0) > 0) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    };
    std::string log;
    for (int i = 0; i < 100 && log.find("Call the door with") == std::string::npos; ++i)
        log += read_pipe(100);
    const size_t at = log.find("listening on 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << log;
    const int port = std::stoi(log.substr(at + 23));

    // Forty quick calls, eight at a time, while nobody reads the node's output.
    auto calls = [port](int count) {
        int served = 0;
        std::mutex m;
        std::vector<std::thread> batch;
        for (int i = 0; i < count; ++i) {
            batch.emplace_back([&] {
                TelnetCaller caller(port, {.telnet = false});
                const bool back = caller.read_to_end(10000).find("Goodbye") != std::string::npos;
                std::lock_guard<std::mutex> lock(m);
                served += back;
            });
            if (batch.size() == 8 || i == count - 1) {
                for (std::thread& t : batch) t.join();
                batch.clear();
            }
        }
        return served;
    };
    EXPECT_EQ(calls(40), 40);
    log = read_pipe(100); // what the pipe took before it was full
    EXPECT_EQ(calls(1), 1);
    for (int i = 0; i < 50 && log.find("lines of the log dropped") == std::string::npos; ++i)
        log += read_pipe(100);
    EXPECT_NE(log.find("lines of the log dropped here: nobody read the node's output"),
              std::string::npos)
        << log;
    // Whole lines only, and fewer of them than the 41 calls wrote.
    size_t ended = 0;
    for (size_t at = 0; (at = log.find(": free\n", at)) != std::string::npos; ++at) ++ended;
    EXPECT_LT(ended, 41u) << log;
    EXPECT_EQ(log.back(), '\n');

    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        ADD_FAILURE() << "the node did not end at SIGTERM";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(out[0]);
}

// Sends `block` over and over on a connection of its own, reading nothing, until the node
// ends the connection or `for_ms` is over. True when the node ended it.
bool flood(int port, const std::string& block, int for_ms) {
    TelnetCaller caller(port, {.telnet = false});
    const auto until = Clock::now() + std::chrono::milliseconds(for_ms);
    while (Clock::now() < until) {
        pollfd p{caller.fd(), POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (::send(caller.fd(), block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN)
            return true;
    }
    return false;
}

TEST_F(NodeAbuse, ACallerWhoNeverStopsSendingIsCutOff) {
    NodeProgram node(args({"--negotiation-ms", "500"}));
    const long rss_before = node.status_kb("VmRSS");
    const double cpu_before = node.cpu_seconds();
    const std::string IAC(1, '\xff');
    const std::string storm =
        IAC + "\xfe\x01" + IAC + "\xfd\x01" + IAC + "\xfe\x03" + IAC + "\xfd\x03";
    const std::string blocks[] = {std::string(4096, 'x'), std::string(1024, '\r'),
                                  [&] {
                                      std::string s;
                                      while (s.size() < 4096) s += storm;
                                      return s;
                                  }(),
                                  std::string(4096, '\xff')};
    std::vector<std::thread> flooders;
    bool cut_off[std::size(blocks)] = {};
    for (size_t i = 0; i < std::size(blocks); ++i)
        flooders.emplace_back([&, i] { cut_off[i] = flood(node.port(), blocks[i], 5000); });
    for (std::thread& t : flooders) t.join();
    for (size_t i = 0; i < std::size(blocks); ++i) EXPECT_TRUE(cut_off[i]) << "flood " << i;
    // The node logs the hang-up once it has made it: after the flooder saw it.
    node.wait_for_log("bytes before the door");
    // Generous bounds: a node that reads a flood for ever uses a core per flooder.
    EXPECT_LT(node.cpu_seconds() - cpu_before, 2.0);
    EXPECT_LT(node.status_kb("VmHWM") - rss_before, 16 * 1024);
    a_caller_is_served(node);
}

TEST_F(NodeAbuse, ACallerWithoutANameIsHungUpOn) {
    // Silent, and one key now and then: neither holds the node past the prompt's limit.
    NodeProgram node(args({"--name-timeout", "1", "--negotiation-ms", "200"}));
    for (const int key_every_ms : {0, 200}) {
        TelnetCaller caller(node.port(), {.telnet = false});
        caller.read_until("Your name: ");
        const auto until = Clock::now() + std::chrono::seconds(5);
        std::string got;
        while (!caller.ended() && Clock::now() < until) {
            if (key_every_ms) caller.send_raw("x");
            got += caller.read_bytes(4096, key_every_ms ? key_every_ms : 5000);
        }
        EXPECT_TRUE(caller.ended()) << "held past the limit, keys every " << key_every_ms;
        EXPECT_NE(got.find("No name was given in time; goodbye."), std::string::npos) << got;
    }
    node.wait_for_log("no name within 1 s");
    a_caller_is_served(node);
}

// The terminal type in the node's output: no control reaches the sysop's terminal, and a quote
// cannot end the quoted type early and pass what follows for the node's own words.
TEST_F(NodeAbuse, ATerminalTypeWithControlsIsLoggedVisibly) {
    const struct {
        std::string type, logged;
    } cases[] = {
        {"\x1b]0;owned\x07\x1b[2J", "terminal \"\\x1b]0;owned\\x07\\x1b[2J\", characters"},
        {"ansi\", characters cp437", "terminal \"ansi\\\", characters cp437\", characters utf-8"},
    };
    NodeProgram node(args());
    for (const auto& c : cases) {
        TelnetCaller caller(node.port(), {.terminal = c.type});
        call_through_prompt(caller, "Ann");
        node.wait_for_log(c.logged);
        caller.send("bye\r\n");
        caller.read_to_end();
    }
    EXPECT_EQ(node.log().find('\x1b'), std::string::npos);
}

// A client that never stops answering (a command every 100 ms, never quiet for the 300 ms the
// node waits for) is still given the prompt at the negotiation's deadline.
TEST_F(NodeAbuse, TheNegotiationEndsAtItsDeadline) {
    NodeProgram node(args({"--negotiation-ms", "500"}));
    TelnetCaller caller(node.port(), {.telnet = false});
    const auto until = Clock::now() + std::chrono::seconds(20);
    bool prompt = false;
    while (!prompt && !caller.ended() && Clock::now() < until) {
        caller.send_raw("\xff\xf1"); // IAC NOP
        prompt = caller.reaches("Your name: ", 100);
    }
    EXPECT_TRUE(prompt) << node.log();
}

// Every byte before the door counts against 16384: the name's line ending at the 16384th is
// taken, one byte more is too much. Before the prompt the node reads no further than one byte
// past the limit, so a command that lies beyond it is never answered.
TEST_F(NodeAbuse, TheInputCapBeforeTheDoor) {
    const std::string IAC(1, '\xff');
    const struct {
        bool at_prompt; // sent at the prompt (else at once, during the negotiation)
        std::string bytes;
        bool served;
    } cases[] = {
        {true, std::string(16384 - 5, '\x01') + "Ann\r\n", true},
        {true, std::string(16385 - 5, '\x01') + "Ann\r\n", false},
        // DO EXTENDED-ASCII (17) past the limit: an answer would be IAC WONT 17.
        {false, std::string(16384, 'x') + IAC + "\xfd\x11", false},
    };
    NodeProgram node(args());
    for (const auto& c : cases) {
        TelnetCaller caller(node.port(), {.telnet = false});
        std::string got;
        if (c.at_prompt) got = caller.read_until("Your name: ");
        caller.send_raw(c.bytes);
        if (c.served) {
            EXPECT_EQ(report_of(caller.read_until("end\r\n"))["name"], "Ann") << node.log();
            caller.send("bye\r\n");
        }
        got += caller.read_to_end();
        EXPECT_EQ(got.find("Too much sent before the door") == std::string::npos, c.served)
            << c.bytes.size() << " bytes";
        EXPECT_EQ(got.find(IAC + "\xfc\x11"), std::string::npos) << c.bytes.size() << " bytes";
    }
}

// The terminal type is kept to 40 bytes and a name to 30 characters: the 31st is neither kept
// nor echoed, so an erase after it takes the 30th.
TEST_F(NodeAbuse, TheTerminalTypeAndTheNameAreCut) {
    NodeProgram node(args());
    TelnetCaller caller(node.port(), {.terminal = std::string(40, 'T') + std::string(200, 'U')});
    caller.read_until("Your name: ");
    const std::string name(29, 'A');
    caller.send(name + "BC");
    caller.read_until(name + "B");
    caller.send("\x7f\r\n");
    const std::string echo = caller.read_until("report\r\n");
    EXPECT_EQ(echo.find('C'), std::string::npos) << echo;
    EXPECT_EQ(report_of("report\r\n" + caller.read_until("end\r\n"))["name"], name);
    node.wait_for_log("terminal \"" + std::string(40, 'T') + "\", characters");
    EXPECT_EQ(node.log().find(std::string(40, 'T') + "U"), std::string::npos) << node.log();
}

// A caller refused by the accept loop, or hung up on after its call, who goes on sending is
// read for at most 64 KB and then closed on: the node resets the connection then, with what it
// did not read. Read for the whole two seconds, every byte would be read and the connection
// would stay half closed, with no reset.
TEST_F(NodeAbuse, AHangUpReadsAwayAtMostSoMuch) {
    NodeProgram node(args({"--max-per-address", "1"}));
    const std::string block(4096, 'x');
    // Sends 128 KB more than the node reads away, then reads to the end: true when the node
    // reset the connection.
    auto reset = [&](TelnetCaller& caller) {
        size_t sent = 0;
        bool was_reset = false;
        while (sent < 192 * 1024 && !was_reset) {
            pollfd p{caller.fd(), POLLOUT, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            const ssize_t n =
                ::send(caller.fd(), block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<size_t>(n);
            was_reset = n < 0 && errno != EAGAIN;
        }
        // The node's line is in: what comes next is the close, with a reset or without.
        char buf[4096];
        while (recv(caller.fd(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        pollfd p{caller.fd(), 0, 0};
        if (!was_reset && poll(&p, 1, 10000) == 1) was_reset = p.revents & (POLLHUP | POLLERR);
        return was_reset;
    };
    {
        TelnetCaller holder(node.port());
        holder.read_until("Your name: ");
        TelnetCaller refused(node.port(), {.telnet = false});
        EXPECT_TRUE(reset(refused)) << "refused at the accept loop";
    }
    node.wait_for_log("hung up before giving a name");
    TelnetCaller flooder(node.port(), {.telnet = false});
    flooder.read_until("Your name: ");
    flooder.send_raw(std::string(16385, 'x')); // too much: the node hangs up
    EXPECT_TRUE(reset(flooder)) << "hung up on after too much";
}

TEST_F(NodeAbuse, CallsFromOneAddressAreLimited) {
    NodeProgram node(args({"--max-per-address", "2"}));
    TelnetCaller first(node.port()), second(node.port());
    first.read_until("Your name: ");
    second.read_until("Your name: ");
    TelnetCaller third(node.port(), {.telnet = false});
    EXPECT_NE(third.read_to_end().find("Too many calls from your address at once"),
              std::string::npos);
    node.wait_for_log("refused 127.0.0.1:");
    EXPECT_NE(node.log().find("2 calls from that address already"), std::string::npos);
    first.hang_up();
    node.wait_for_log("hung up before giving a name");
    a_caller_is_served(node);
}

} // namespace
