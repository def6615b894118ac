// The node's output while its reader falls behind and takes up again: what cannot go out at
// once is dropped and counted, a line that went out only in part is ended before anything else
// follows it, and once the reader is back every line is whole again; and the length a line may
// have before it is cut.
#include "tools/telnet_node/node_log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using telnet_node::NodeLog;

// Everything the reader end holds now.
std::string drain(int fd) {
    std::string got;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Everything the writer end has sent, read at the reader end: until nothing waits in the
// writer's queue and nothing more is there to read (a busy machine may deliver late).
std::string drain_all(int writer, int reader) {
    std::string got;
    for (int rounds = 0; rounds < 10000; ++rounds) {
        got += drain(reader);
        // Done when the writer's side has room again and nothing it sent still waits: for a
        // socket its send queue is empty, for a terminal its far end takes more.
        int queued = 0;
        pollfd out{writer, POLLOUT, 0};
        pollfd p{reader, POLLIN, 0};
        if (ioctl(writer, TIOCOUTQ, &queued) == 0 && queued == 0 && poll(&out, 1, 0) == 1 &&
            poll(&p, 1, 0) == 0)
            break;
        poll(&p, 1, 1);
    }
    return got;
}

// What the reader end gets until it has `end` at its end, or 10 s have passed.
std::string read_until(int reader, const std::string& end) {
    std::string got;
    for (int rounds = 0; rounds < 10000; ++rounds) {
        got += drain(reader);
        if (got.size() >= end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0)
            break;
        pollfd p{reader, POLLIN, 0};
        poll(&p, 1, 1);
    }
    return got;
}

// A writer and a reader end: a TCP connection (a log sent to a socket)
// or a terminal (a sysop's terminal stopped with Ctrl-S), both of which take a line in part.
struct Ends {
    int writer = -1, reader = -1;
};

Ends socket_ends() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int writer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    EXPECT_EQ(connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return {writer, reader};
}

Ends terminal_ends() {
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    return {slave, master};
}

TEST(NodeLog, AReaderWhoFallsBehindAndTakesUpAgain) {
    const struct {
        const char* kind;
        Ends (*make)();
    } cases[] = {{"socket", socket_ends}, {"terminal", terminal_ends}};
    for (const auto& [kind, make] : cases) {
        const Ends ends = make();
        std::vector<std::string> lines;
        std::string got;
        {
            NodeLog log(ends.writer);
            // Lines until the reader's side is full and one is dropped.
            for (int i = 0; i < 100000 && log.dropped() == 0; ++i) {
                lines.push_back("line " + std::to_string(i) + " " + std::string(1500, 'x'));
                log.write(lines.back());
            }
            ASSERT_GT(log.dropped(), 0u) << kind;
            log.write("dropped too");
            got = drain_all(ends.writer, ends.reader);
            // The reader is back.
            log.write("after one");
            log.write("after two");
            EXPECT_EQ(log.dropped(), 0u) << kind;
            got += read_until(ends.reader, "after two\n");
        }
        close(ends.writer);
        close(ends.reader);

        // Every line as it was written, but one that went out in part before the drop.
        std::istringstream in(got);
        std::vector<std::string> read;
        for (std::string line; std::getline(in, line);) read.push_back(line);
        ASSERT_GE(read.size(), 4u) << kind;
        size_t whole = 0, parts = 0;
        for (; whole + parts < read.size() - 3; ++whole)
            if (read[whole + parts] != lines[whole]) {
                // A line cut short, from its front: the next one must not run on in it.
                EXPECT_EQ(lines[whole].rfind(read[whole + parts], 0), 0u) << kind;
                ++parts;
                break;
            }
        EXPECT_EQ(parts, 1u) << kind << ": no line went out in part, so the test shows nothing";
        ASSERT_EQ(read.size(), whole + parts + 3) << kind << ": " << got.substr(got.size() - 200);
        const size_t dropped = lines.size() - whole + 1; // the last of them, and one more
        EXPECT_EQ(read[read.size() - 3], "(" + std::to_string(dropped) +
                                             " lines of the log dropped here: nobody read the "
                                             "node's output)")
            << kind;
        EXPECT_EQ(read[read.size() - 2], "after one") << kind;
        EXPECT_EQ(read[read.size() - 1], "after two") << kind;
        EXPECT_EQ(got.back(), '\n') << kind;
    }
}

TEST(NodeLog, ALineIsCutOnlyWhenLongerThanTheLimit) {
    const struct {
        const char* what;
        size_t length;
        std::string out; // what the log shows of a line of `length` x's
    } cases[] = {
        {"one byte short of the limit", NodeLog::MaxLine - 1,
         std::string(NodeLog::MaxLine - 1, 'x') + "\n"},
        {"at the limit", NodeLog::MaxLine, std::string(NodeLog::MaxLine, 'x') + "\n"},
        {"one byte over", NodeLog::MaxLine + 1, std::string(NodeLog::MaxLine, 'x') + "...\n"},
    };
    for (const auto& c : cases) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        {
            NodeLog log(ends[1]);
            log.write(std::string(c.length, 'x'));
            EXPECT_EQ(log.dropped(), 0u) << c.what;
        }
        close(ends[1]);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
        close(ends[0]);
        EXPECT_EQ(got, c.out) << c.what;
    }
}

} // namespace
