// The caller's line on a socket, with the far end held by the test: a descriptor handed down
// (a socket pair, or a loopback TCP connection), raw or speaking telnet, and the door's own
// connection to a port the test listens on. What is no line, what passes both ways, what the
// shared socket looks like before, during and after, how each kind of hang-up is met, and what
// a send does when nobody reads.
#include "hw/host/line/socket_line.h"
#include "hw/host/line/tcp_window.h"
#include "hw/host/line/telnet_line_filter.h"
#include "scrawlix/machine/serial.h"

#include "support/line_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/sockios.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using harness::eventually;
using harness::Received;
using harness::send;
using hw::host::SocketLine;
using hw::host::TelnetLineFilter;

const std::string IAC(1, '\xff');

void write_all(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<size_t>(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

// What arrives at `fd`, waiting up to `timeout` for `want` bytes.
std::string read_from(int fd, size_t want, std::chrono::milliseconds timeout = 3s) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// A listening socket on a free loopback port.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0) std::abort();
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    int accept_one() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// The two ends of a connected stream: the door's, as it is handed down, and the caller's.
struct Ends {
    int door = -1, caller = -1;
    ~Ends() {
        if (door >= 0) ::close(door);
        if (caller >= 0) ::close(caller);
    }
};

enum class Transport { SocketPair, Tcp, Tcp6 };

const char* name(Transport t) {
    return t == Transport::SocketPair ? "socket pair" : t == Transport::Tcp ? "TCP" : "TCP on ::1";
}

Ends connected(Transport t) {
    Ends e;
    if (t == Transport::SocketPair) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
        e.door = sv[0];
        e.caller = sv[1];
        return e;
    }
    if (t == Transport::Tcp6) {
        // A caller on the IPv6 loopback; no ends where the host has none.
        const int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof a;
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(s, 1) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (s >= 0) ::close(s);
            return e;
        }
        e.caller = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(e.caller, reinterpret_cast<sockaddr*>(&a), len) != 0) std::abort();
        e.door = accept4(s, nullptr, nullptr, 0);
        ::close(s);
        return e;
    }
    Listener l;
    e.caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(l.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(e.caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    e.door = accept4(l.fd, nullptr, nullptr, 0); // as a BBS hands it down: inherited
    return e;
}

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) >= 0;
}

// ---- What is no line ----

TEST(SocketLine, NoLineWhereThereIsNoConnectedStreamSocket) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    Listener listening;
    const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int closed = dup(pipe_ends[0]);
    ::close(closed);
    int datagram_pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagram_pair), 0);
    struct Case {
        const char* what;
        int fd;
    } cases[] = {
        {"a descriptor that is not open", closed}, {"a pipe", pipe_ends[0]},
        {"a listening socket", listening.fd},      {"a socket never connected", unconnected},
        {"a datagram socket", datagram},           {"a connected datagram pair", datagram_pair[0]},
    };
    for (const Case& c : cases) {
        SocketLine line(c.fd);
        EXPECT_FALSE(line.open(0, [](const uint8_t*, size_t) {})) << c.what;
    }
    // Nothing of theirs was closed.
    EXPECT_TRUE(is_open(pipe_ends[0]));
    EXPECT_TRUE(is_open(listening.fd));
    EXPECT_TRUE(is_open(datagram_pair[0]));
    for (int fd :
         {pipe_ends[0], pipe_ends[1], unconnected, datagram, datagram_pair[0], datagram_pair[1]})
        ::close(fd);
}

TEST(SocketLine, ATcpLineIsMissingWhereNothingListensOrTheHostIsAName) {
    int free_port;
    {
        Listener gone; // a port that was free a moment ago, nobody listens there now
        free_port = gone.port;
    }
    Listener listening;
    struct Case {
        const char* what;
        std::string host;
        int port;
    } cases[] = {
        {"a refused connection", "127.0.0.1", free_port},
        {"a host name other than localhost", "ip6-localhost", listening.port},
        {"a name that resolves nowhere", "scrawlix.invalid", listening.port},
        {"no port", "127.0.0.1", 0},
    };
    for (const Case& c : cases) {
        SocketLine line(c.host, c.port);
        EXPECT_FALSE(line.open(0, [](const uint8_t*, size_t) {})) << c.what;
    }
}

// ---- Raw bytes both ways ----

TEST(SocketLine, RawBytesPassBothWaysAndTheSharedSocketStaysAsItWas) {
    for (Transport t : {Transport::SocketPair, Transport::Tcp}) {
        for (bool non_blocking : {false, true}) {
            Ends ends = connected(t);
            const int flags = fcntl(ends.door, F_GETFL);
            fcntl(ends.door, F_SETFL, non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
            const int description_flags = fcntl(ends.door, F_GETFL);
            // The BBS's own descriptor of the same socket, which outlives the door's.
            const int bbs = fcntl(ends.door, F_DUPFD_CLOEXEC, 3);
            SocketLine line(ends.door);
            Received got;
            ASSERT_TRUE(line.open(0, got.callback())) << name(t);
            EXPECT_FALSE(line.has_rate());
            for (int32_t rate : {0, 38400, 115200}) EXPECT_TRUE(line.set_format(rate, 0, 8));
            EXPECT_TRUE(line.answers());
            EXPECT_TRUE(line.carrier());
            EXPECT_NE(fcntl(ends.door, F_GETFD) & FD_CLOEXEC, 0) << "no child holds the caller";

            const std::string in("AT\0\xff\xfb\x01\r\n", 8);
            write_all(ends.caller, in);
            EXPECT_EQ(got.wait_for(in.size()), in) << name(t);
            const std::string out("\xff\xff\x00\r\n", 5);
            EXPECT_TRUE(send(line, out));
            line.flush();
            EXPECT_EQ(read_from(ends.caller, out.size()), out) << name(t);
            EXPECT_EQ(fcntl(bbs, F_GETFL), description_flags) << name(t);

            line.close();
            // The door's descriptor is closed, nothing was shut down: the BBS's still works.
            EXPECT_FALSE(is_open(ends.door)) << name(t);
            ends.door = -1;
            EXPECT_EQ(fcntl(bbs, F_GETFL), description_flags) << name(t);
            write_all(bbs, "back at the BBS");
            EXPECT_EQ(read_from(ends.caller, 15), "back at the BBS") << name(t);
            write_all(ends.caller, "ok");
            EXPECT_EQ(read_from(bbs, 2), "ok") << name(t);
            ::close(bbs);
        }
    }
}

// On a socket whose caller takes everything at once the door's output goes in pieces of
// 64 KB (one hand-over to the sender each); once the caller falls behind, in 4 KB again.
TEST(SocketLine, OutputGathersTo64KBWhileTheCallerKeepsUp) {
    for (Transport t : {Transport::SocketPair, Transport::Tcp}) {
        Ends ends = connected(t);
        SocketLine line(ends.door);
        ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {})) << name(t);
        // At first 4 KB: the line does not know the caller yet.
        const std::string first(5000, 'a');
        send(line, first);
        EXPECT_EQ(read_from(ends.caller, first.size()), first) << name(t);
        std::this_thread::sleep_for(50ms); // the sender has looked at the socket after it
        // Taken at once: 9000 bytes now wait for more, or for the flush.
        const std::string more(9000, 'b');
        send(line, more);
        EXPECT_EQ(read_from(ends.caller, 1, 100ms), "") << name(t);
        line.flush();
        EXPECT_EQ(read_from(ends.caller, more.size()), more) << name(t);
        const std::string big(70000, 'c');
        send(line, big);
        EXPECT_EQ(read_from(ends.caller, big.size()), big) << name(t);
        line.close();
        ends.door = -1;
    }
}

TEST(SocketLine, AStandardDescriptorIsNotClosed) {
    Ends ends = connected(Transport::SocketPair);
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(dup2(ends.door, STDIN_FILENO), 0);
    {
        SocketLine line(STDIN_FILENO);
        Received got;
        ASSERT_TRUE(line.open(0, got.callback()));
        write_all(ends.caller, "x");
        EXPECT_EQ(got.wait_for(1), "x");
        line.close();
    }
    EXPECT_TRUE(is_open(STDIN_FILENO));
    dup2(saved, STDIN_FILENO);
    ::close(saved);
}

TEST(SocketLine, TcpSettingsWhileOpenAndTheBbsSettingsAfter) {
    for (Transport t : {Transport::Tcp, Transport::Tcp6}) {
        Ends ends = connected(t);
        if (ends.door < 0) {
            ASSERT_EQ(t, Transport::Tcp6);
            GTEST_SKIP() << "no IPv6 loopback here";
        }
        const int bbs = fcntl(ends.door, F_DUPFD_CLOEXEC, 3);
        auto option = [&](int level, int name) {
            int v = -1;
            socklen_t len = sizeof v;
            getsockopt(bbs, level, name, &v, &len);
            return v;
        };
        const int idle_before = option(IPPROTO_TCP, TCP_KEEPIDLE);
        ASSERT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 0);
        SocketLine line(ends.door);
        ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {}));
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1) << name(t);
        // Found within two minutes: probes after a minute of silence, six of them 10 s apart,
        // and data unacknowledged for two minutes ends the connection too.
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60) << name(t);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10) << name(t);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 6) << name(t);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 120000) << name(t);
        // Gathered sends go at once, not held for an acknowledgement.
        EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1) << name(t);
        line.close();
        ends.door = -1;
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 0) << name(t);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), idle_before) << name(t);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 0) << name(t);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 0) << name(t);
        ::close(bbs);
    }
}

// Bytes TCP holds unsent on the door's side of a connection (SIOCOUTQNSD).
int unsent(int fd) {
    int n = -1;
    ioctl(fd, SIOCOUTQNSD, &n);
    return n;
}

// A caller who reads nothing: what the line lets TCP hold unsent is its 4 KB and one write's
// worth on top, never the socket's own buffer, so a MORE answer or an abort key acts soon.
TEST(SocketLine, TcpHoldsAtMostAFewKilobytesUnsentForACallerWhoReadsNothing) {
    for (Transport t : {Transport::Tcp, Transport::Tcp6}) {
        Ends ends = connected(t);
        if (ends.door < 0) continue; // no IPv6 loopback here
        const int bbs = fcntl(ends.door, F_DUPFD_CLOEXEC, 3);
        SocketLine line(ends.door);
        ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {})) << name(t);
        std::atomic<bool> sending{true};
        std::thread door([&] {
            // Pieces as the door's output comes, a line or a record at a time.
            const std::string piece(1000, 'x');
            while (sending && send(line, piece)) {
            }
        });
        int most = 0;
        const auto end = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < end) {
            most = std::max(most, unsent(bbs));
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_GT(most, 0) << name(t) << ": the caller's window filled";
        EXPECT_LE(most, 2 * 4096 + 1024) << name(t);
        // The caller goes; the door's send ends.
        sending = false;
        const linger reset{1, 0};
        setsockopt(ends.caller, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(ends.caller);
        ends.caller = -1;
        door.join();
        line.close();
        ends.door = -1;
        ::close(bbs);
    }
}

// Bytes waiting unread at `fd`, the caller's end of a local socket (FIONREAD).
int unread(int fd) {
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// What a line without a rate lets the device hold before a send goes on: 16 KB.
constexpr int HoldWithoutRate = 16384;

// A caller on a local socket who reads nothing: the line lets the socket hold its 16 KB and
// one slice's worth on top, never the socket's own buffer (about 200 KB), whether the door's
// output gathers or each piece is flushed at once as a key's echo is (the main line writes
// what the socket takes, the sender waits for the socket before the rest).
TEST(SocketLine, ALocalSocketHoldsAtMostAFewKilobytesForACallerWhoReadsNothing) {
    const struct {
        const char* what;
        size_t piece;
        bool flushed;
    } cases[] = {
        {"pieces gathered", 1000, false},
        // A buffer the socket took at once: the door's output gathers to 64 KB, so a flush
        // writes a slice of the socket's room itself and hands the rest to the sender.
        {"pieces flushed after a buffer taken at once", 30000, true},
    };
    for (const auto& c : cases) {
        Ends ends = connected(Transport::SocketPair);
        SocketLine line(ends.door);
        ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {})) << c.what;
        if (c.flushed) {
            send(line, std::string(4096, 'f'));
            ASSERT_TRUE(eventually([&] { return unread(ends.caller) == 4096; })) << c.what;
        }
        std::atomic<bool> sending{true};
        std::thread door([&] {
            const std::string piece(c.piece, 'x');
            while (sending && send(line, piece))
                if (c.flushed) line.flush();
        });
        int most = 0;
        const auto end = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < end) {
            most = std::max(most, unread(ends.caller));
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_GT(most, 0) << c.what;
        EXPECT_LE(most, 2 * HoldWithoutRate) << c.what;
        // The caller goes; the door's send ends.
        sending = false;
        ::close(ends.caller);
        ends.caller = -1;
        door.join();
        line.close();
        ends.door = -1;
    }
}

// A socket line whose wire is said to take 64 KB more at once while the socket still holds
// bytes unsent, as a connection whose sends are paced (a queueing discipline, TCP's small
// queues) may show an open window while bytes wait; with nothing unsent it has none.
class PacedWireLine : public SocketLine {
public:
    using SocketLine::SocketLine;

protected:
    size_t wire_room(long unsent) const override { return unsent > 0 ? 64 << 10 : 0; }
};

// The window counts only where everything before went onto the wire: while the device holds
// bytes, a slice is no larger than the device's own room. A caller who reads steadily, 16 KB
// a millisecond at most, so the socket often still holds some when a slice goes.
TEST(SocketLine, TheWindowCountsOnlyWhereNothingWaitsInTheDevice) {
    Ends ends = connected(Transport::SocketPair);
    PacedWireLine line(ends.door);
    ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {}));
    const size_t total = 2 << 20;
    int most = 0;
    size_t taken = 0;
    std::thread caller([&] {
        char buf[16384];
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (taken < total && std::chrono::steady_clock::now() < deadline) {
            pollfd p{ends.caller, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            const int waiting = unread(ends.caller);
            most = std::max(most, waiting);
            // What was there when counted, no more: a slice that came since is counted next.
            const ssize_t got = ::recv(ends.caller, buf,
                                       std::min<size_t>(size_t(waiting), sizeof buf), MSG_DONTWAIT);
            if (got > 0) taken += size_t(got);
            std::this_thread::sleep_for(1ms);
        }
    });
    const std::string piece(1000, 'x');
    for (size_t at = 0; at < total; at += piece.size())
        send(line, piece.substr(0, std::min(piece.size(), total - at)));
    line.flush();
    caller.join();
    EXPECT_EQ(taken, total);
    EXPECT_LE(most, 2 * HoldWithoutRate);
    line.close();
    ends.door = -1;
}

// The window a slice may fill on top of the line's own room: open on a fresh connection, and
// none once the caller's side has taken all it will (what the door then writes stays unsent).
TEST(SocketLine, TheOpenWindowIsWhatTheWireTakesAtOnce) {
    for (Transport t : {Transport::Tcp, Transport::Tcp6}) {
        Ends ends = connected(t);
        if (ends.door < 0) continue; // no IPv6 loopback here
        EXPECT_GT(hw::host::tcp_open_window(ends.door, unsent(ends.door)), 4096u) << name(t);
        fcntl(ends.door, F_SETFL, fcntl(ends.door, F_GETFL) | O_NONBLOCK);
        const std::string block(65536, 'x');
        while (send(ends.door, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
        std::this_thread::sleep_for(20ms); // the last acknowledgements come back
        EXPECT_GT(unsent(ends.door), 0) << name(t);
        EXPECT_EQ(hw::host::tcp_open_window(ends.door, unsent(ends.door)), 0u) << name(t);
        // Not a TCP connection, or nothing known unsent: no room.
        EXPECT_EQ(hw::host::tcp_open_window(ends.door, -1), 0u) << name(t);
    }
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(hw::host::tcp_open_window(sv[0], 0), 0u);
    ::close(sv[0]);
    ::close(sv[1]);
}

// A caller with a large receive buffer advertises far more than a fresh connection may send
// before its first acknowledgements: the open window is the congestion window's, not the
// caller's (a slice that filled the caller's would wait unsent, held where an abort key cannot
// reach it).
TEST(SocketLine, TheOpenWindowIsNoMoreThanTheCongestionWindowLetsOut) {
    Listener l;
    const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int big = 4 << 20;
    setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(l.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int door = l.accept_one();
    ASSERT_GE(door, 0);
    tcp_info info{};
    socklen_t len = sizeof info;
    ASSERT_EQ(getsockopt(door, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
    // Ten segments at first (RFC 6928), against the caller's megabytes.
    const size_t congestion = size_t(info.tcpi_snd_cwnd) * info.tcpi_snd_mss;
    const size_t open = hw::host::tcp_open_window(door, 0);
    EXPECT_GT(open, 0u);
    EXPECT_LE(open, congestion);
    ::close(door);
    ::close(caller);
}

TEST(SocketLine, TheDoorsOwnTcpConnectionIsClosedAtTheEnd) {
    Listener bbs;
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SocketLine line(host, bbs.port);
        Received got;
        ASSERT_TRUE(line.open(0, got.callback())) << host;
        const int caller = bbs.accept_one();
        ASSERT_GE(caller, 0);
        write_all(caller, "hello");
        EXPECT_EQ(got.wait_for(5), "hello");
        send(line, "door");
        line.close();
        // What was sent drains before the door's connection ends.
        EXPECT_EQ(read_from(caller, 100), "door") << host;
        ::close(caller);
    }
}

TEST(SocketLine, AnIpv6AddressInBracketsOrWithout) {
    const int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(s, 4) != 0) {
        if (s >= 0) ::close(s);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    for (const std::string host : {"::1", "[::1]"}) {
        SocketLine line(host, ntohs(a.sin6_port));
        EXPECT_TRUE(line.open(0, [](const uint8_t*, size_t) {})) << host;
        line.close();
        const int accepted = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) ::close(accepted);
    }
    ::close(s);
}

// ---- Hang-ups ----

TEST(SocketLine, EveryKindOfHangUpIsALostCarrier) {
    struct Case {
        const char* name;
        Transport transport;
        std::function<void(int&)> hang_up; // on the caller's end
    } cases[] = {
        {"a close of a socket pair", Transport::SocketPair,
         [](int& fd) {
             read_from(fd, 6);
             ::close(fd);
             fd = -1;
         }},
        {"a close with bytes unread (reset)", Transport::SocketPair,
         [](int& fd) {
             // The door's bytes sit unread in the caller's queue when it closes.
             ::close(fd);
             fd = -1;
         }},
        {"a TCP close", Transport::Tcp,
         [](int& fd) {
             ::close(fd);
             fd = -1;
         }},
        {"a TCP reset", Transport::Tcp,
         [](int& fd) {
             const linger reset{1, 0};
             setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
             ::close(fd);
             fd = -1;
         }},
        {"a TCP half-close", Transport::Tcp, [](int& fd) { shutdown(fd, SHUT_WR); }},
        {"a half-close of a socket pair", Transport::SocketPair,
         [](int& fd) { shutdown(fd, SHUT_WR); }},
    };
    for (Case& c : cases) {
        Ends ends = connected(c.transport);
        SocketLine line(ends.door);
        Received got;
        ASSERT_TRUE(line.open(0, got.callback())) << c.name;
        send(line, "unread");
        line.flush();
        std::this_thread::sleep_for(20ms);
        // Bytes that came just before the hang-up are still handed over.
        write_all(ends.caller, "last");
        c.hang_up(ends.caller);
        EXPECT_EQ(got.wait_for(4), "last") << c.name;
        EXPECT_TRUE(eventually([&] { return !line.carrier(); })) << c.name;
        EXPECT_FALSE(send(line, "x")) << c.name;
        line.close();
        ends.door = -1;
    }
}

int64_t process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// After a hang-up the door may go on for a while with the line open (its goodbye, its files):
// the dead socket must not keep the receiver busy.
TEST(SocketLine, AHungUpLineThatStaysOpenCostsNoProcessor) {
    for (Transport t : {Transport::SocketPair, Transport::Tcp}) {
        for (bool reset : {false, true}) {
            Ends ends = connected(t);
            SocketLine line(ends.door);
            ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {})) << name(t);
            if (reset) {
                const linger now{1, 0};
                setsockopt(ends.caller, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            }
            ::close(ends.caller);
            ends.caller = -1;
            ASSERT_TRUE(eventually([&] { return !line.carrier(); })) << name(t);
            // The door waits as HostWaiter does, a tenth of a second at a time: a line found
            // gone is not watched, so no wait ends early.
            const int64_t before = process_cpu_ms();
            int woken = 0;
            for (const auto end = std::chrono::steady_clock::now() + 1s;
                 std::chrono::steady_clock::now() < end;) {
                pollfd p{line.wait_fd(), POLLIN | POLLRDHUP, 0};
                if (poll(&p, 1, 100) > 0) {
                    line.receive_now(p.revents);
                    ++woken;
                }
            }
            EXPECT_EQ(woken, 0) << name(t) << (reset ? ", reset" : "");
            EXPECT_LT(process_cpu_ms() - before, 100) << name(t) << (reset ? ", reset" : "");
            line.close();
            ends.door = -1;
        }
    }
}

// The bytes that come with a hang-up reach the door with the hang-up on record already: the
// door's first look at the carrier after taking them finds it gone, as when DCD drops with bytes
// in the ring, so the caller's last keys are never taken for a live caller's.
TEST(SocketLine, TheBytesThatComeWithAHangUpFindItOnRecord) {
    for (Transport t : {Transport::SocketPair, Transport::Tcp}) {
        Ends ends = connected(t);
        // The last keys and the end are both there before the line opens, so one read takes them.
        write_all(ends.caller, "bye");
        ::close(ends.caller);
        ends.caller = -1;
        pollfd ended{ends.door, POLLRDHUP, 0};
        ASSERT_EQ(poll(&ended, 1, 3000), 1) << name(t);
        SocketLine line(ends.door);
        Received got;
        std::atomic<bool> looked{false};
        auto take = got.callback();
        // The receiver hands the bytes over and waits until the door has looked at the carrier.
        ASSERT_TRUE(line.open(0, [&](const uint8_t* b, size_t n) {
            take(b, n);
            eventually([&] { return looked.load(); });
        }));
        EXPECT_EQ(got.wait_for(3), "bye") << name(t);
        EXPECT_FALSE(line.carrier()) << name(t);
        looked = true;
        line.close();
        ends.door = -1;
    }
}

TEST(SocketLine, AHangUpWhileASendWaitsEndsTheWait) {
    for (Transport t : {Transport::SocketPair, Transport::Tcp}) {
        Ends ends = connected(t);
        SocketLine line(ends.door);
        ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {})) << name(t);
        std::thread caller([&] {
            std::this_thread::sleep_for(300ms);
            const linger reset{1, 0};
            setsockopt(ends.caller, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(ends.caller);
            ends.caller = -1;
        });
        // Far more than the socket holds: the send waits until the hang-up.
        const std::string lots(1 << 20, 'x');
        bool sent = true;
        for (int i = 0; i < 16 && sent; ++i) sent = send(line, lots);
        caller.join();
        EXPECT_FALSE(sent) << name(t);
        EXPECT_FALSE(line.carrier()) << name(t);
        line.close();
        ends.door = -1;
    }
}

// ---- A caller who reads nothing ----

// The sender has written its buffer and waits for the socket to drain, which it never does: the
// close still ends after its second of draining, and nothing of the socket is shut down.
TEST(SocketLine, ACloseGivesUpOnASocketNobodyReads) {
    for (Transport t : {Transport::SocketPair, Transport::Tcp}) {
        Ends ends = connected(t);
        const int bbs = fcntl(ends.door, F_DUPFD_CLOEXEC, 3);
        SocketLine line(ends.door);
        ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {})) << name(t);
        // More than the line lets the socket hold, far less than the socket takes.
        EXPECT_TRUE(send(line, std::string(64 << 10, 'q'))) << name(t);
        const auto began = std::chrono::steady_clock::now();
        line.close();
        ends.door = -1;
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << name(t);
        write_all(bbs, "!");
        EXPECT_EQ(read_from(ends.caller, (64 << 10) + 1).back(), '!') << name(t);
        ::close(bbs);
    }
}

std::atomic<int> held_checks{0};
std::atomic<int64_t> longest_hold{0};

TEST(SocketLine, ASendNobodyTakesAsksTheDoorAndStopsWaitingWhenItGivesUp) {
    hw::serial_reset();
    held_checks = 0;
    hw::set_held_send_check([](int64_t held_ms) {
        longest_hold = held_ms;
        // The third second of holding: the door ends the session (its idle guard, say).
        if (++held_checks == 3) hw::give_up_held_sends();
    });
    Ends ends = connected(Transport::Tcp);
    SocketLine line(ends.door);
    ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {}));
    const std::string lots(1 << 20, 'x');
    bool sent = true;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 64 && sent; ++i) sent = send(line, lots);
    EXPECT_FALSE(sent);
    EXPECT_EQ(held_checks.load(), 3);
    EXPECT_GE(longest_hold.load(), 3000 - 100);
    // From then on a send that would wait drops its bytes at once; the line is still there.
    EXPECT_FALSE(send(line, lots));
    EXPECT_EQ(held_checks.load(), 3);
    EXPECT_TRUE(line.carrier());
    line.close();
    ends.door = -1;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    hw::set_held_send_check(nullptr);
    hw::serial_reset();
}

// ---- Telnet on the line ----

TEST(TelnetLine, CommandsStayOffTheRingAnswersAndDoubled255sGoOut) {
    for (Transport t : {Transport::SocketPair, Transport::Tcp}) {
        Ends ends = connected(t);
        SocketLine line(ends.door);
        line.set_filter(std::make_unique<TelnetLineFilter>());
        Received got;
        ASSERT_TRUE(line.open(0, got.callback()));
        // A window size, a request refused, IAC IAC, CR NUL; an IAC at the end of a read with
        // its command in the next.
        write_all(ends.caller, "a" + IAC + "\xfa\x1f" + std::string("\0\x50\0\x19", 4) + IAC +
                                   "\xf0" + "b" + IAC + "\xfd\x05" + IAC + IAC + "\r" +
                                   std::string(1, '\0') + IAC);
        std::this_thread::sleep_for(50ms);
        write_all(ends.caller, "\xf1z");
        EXPECT_EQ(got.wait_for(6), std::string("ab\xff\r\0z", 6)) << name(t);
        // The refusal goes out after the piece of output gathered with it, not inside it.
        send(line, "w\xffv");
        line.flush();
        EXPECT_EQ(read_from(ends.caller, 7), "w" + IAC + IAC + "v" + IAC + "\xfc\x05") << name(t);
        line.close();
        ends.door = -1;
    }
}

TEST(TelnetLine, AMegabyteOf255sArrivesDoubledInOrder) {
    // Far more than the sockets hold, so the door's sends wait on the caller again and again.
    Ends ends = connected(Transport::Tcp);
    SocketLine line(ends.door);
    line.set_filter(std::make_unique<TelnetLineFilter>());
    ASSERT_TRUE(line.open(0, [](const uint8_t*, size_t) {}));
    std::string pieces;
    std::thread door([&] {
        // Pieces of every length around a slice, 255s at their ends.
        for (size_t n = 1; pieces.size() < (1 << 20); n = n * 3 % 9001 + 1) {
            std::string piece(n, '\xff');
            piece[n / 2] = 'x';
            pieces += piece;
            send(line, piece);
        }
        line.flush();
    });
    std::string expected;
    std::string got = read_from(ends.caller, 2 << 20, 20s);
    door.join();
    for (char c : pieces) expected += c == '\xff' ? IAC + IAC : std::string(1, c);
    got += read_from(ends.caller, expected.size() - got.size(), 10s);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    line.close();
    ends.door = -1;
}

// The waiting door takes what comes on the socket itself where the receiver is not at it
// already; the two never lose, double or reorder a byte between them, telnet commands split
// across their reads included. A stream of numbered lines with commands between them, while
// the door waits as HostWaiter does. Which of the two wins a read is the scheduler's choice: on
// a busy machine the receiver may take a whole stream first, so the caller goes on with more
// until the waiting side has taken some itself.
TEST(TelnetLine, TheWaitingDoorAndTheReceiverTakeTheBytesInTheirOrder) {
    for (Transport t : {Transport::SocketPair, Transport::Tcp}) {
        Ends ends = connected(t);
        SocketLine line(ends.door);
        line.set_filter(std::make_unique<TelnetLineFilter>());
        Received got;
        ASSERT_TRUE(line.open(0, got.callback()));
        std::atomic<int> taken_here{0};
        std::atomic<bool> done{false};
        std::atomic<size_t> expected_size{0}; // what the caller's data comes to once it is done
        std::string expected;                 // the caller's, until it is done
        std::thread caller([&] {
            std::string stream;
            size_t pieces = 0;
            const auto until = std::chrono::steady_clock::now() + 20s;
            for (int i = 0;
                 i < 3000 || (taken_here == 0 && std::chrono::steady_clock::now() < until); ++i) {
                const std::string text = std::to_string(i) + ";";
                expected += text + text;
                // A NOP, a window size and a request refused between the data, cut anywhere.
                stream += text + IAC + "\xf1" + text + IAC + "\xfa\x1f" +
                          std::string("\0\x50\0\x19", 4) + IAC + "\xf0" + IAC + "\xfd\x05";
                for (; stream.size() >= 97; stream.erase(0, 97)) {
                    write_all(ends.caller, stream.substr(0, 97));
                    if (++pieces % 100 == 0) std::this_thread::sleep_for(1ms);
                }
            }
            write_all(ends.caller, stream);
            expected_size = expected.size();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 40s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> hold(got.mutex);
                if (done && got.bytes.size() >= expected_size) break;
            }
            const int fd = line.wait_fd();
            if (fd < 0) {
                line.flush(); // the replies owed go, and the line is watched again
                continue;
            }
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            if (poll(&p, 1, 5) > 0) {
                line.receive_now(p.revents);
                if (got.thread_id == static_cast<long>(syscall(SYS_gettid))) ++taken_here;
            }
            line.flush();
        }
        caller.join();
        EXPECT_EQ(got.wait_for(expected.size()), expected) << name(t);
        EXPECT_GT(taken_here, 0) << name(t) << ": the waiting side took some itself";
        // The request is refused once, whoever read it.
        EXPECT_EQ(read_from(ends.caller, 3), IAC + "\xfc\x05") << name(t);
        line.close();
        ends.door = -1;
    }
}

// Kilobytes of the test program's memory now (VmRSS).
long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string word;
    long kb = -1;
    while (status >> word)
        if (word == "VmRSS:" && status >> kb) break;
    return kb;
}

// A caller who turns options off and on as fast as it can and never reads what it is answered.
// Nothing is handed over meanwhile (the door is busy elsewhere, or it waits for input between
// two flushes and watches the socket itself): what it owes stays a few kilobytes, neither the
// receiver nor the waiting door takes more, and the caller's sends wait in the socket. Once
// the caller reads, the latest answers arrive and what it types after the storm reaches the
// door.
TEST(TelnetLine, ANegotiationStormFromACallerWhoNeverReadsStaysBounded) {
    const std::string round = IAC + "\xfe\x01" + IAC + "\xfd\x01" + IAC + "\xfe\x03" + IAC +
                              "\xfd\x03" + IAC + "\xfc\x18" + IAC + "\xfb\x18" + IAC + "\xfc\x1f" +
                              IAC + "\xfb\x1f";
    std::string storm;
    while (storm.size() < (64 << 10)) storm += round;
    for (const auto& [t, door_waits] :
         {std::pair{Transport::SocketPair, false}, std::pair{Transport::Tcp, false},
          std::pair{Transport::SocketPair, true}, std::pair{Transport::Tcp, true}}) {
        SCOPED_TRACE(door_waits ? "the door waits on the socket" : "the door is busy");
        Ends ends = connected(t);
        SocketLine line(ends.door);
        line.set_filter(std::make_unique<TelnetLineFilter>());
        Received got;
        ASSERT_TRUE(line.open(0, got.callback()));
        const long before = rss_kb();
        // The door's wait as HostWaiter's, without the flush before it.
        std::atomic<bool> waiting{door_waits};
        std::thread door([&] {
            while (waiting) {
                pollfd p{line.wait_fd(), POLLIN | POLLRDHUP, 0};
                if (poll(&p, 1, 5) > 0) line.receive_now(p.revents);
            }
        });
        // Two seconds of it, or until the socket has taken nothing for half a second.
        size_t sent = 0; // the storm goes on round after round, cut nowhere
        auto last_taken = std::chrono::steady_clock::now();
        const auto end = last_taken + 2s;
        while (std::chrono::steady_clock::now() < end &&
               std::chrono::steady_clock::now() - last_taken < 500ms) {
            const size_t at = sent % storm.size();
            const ssize_t n = ::send(ends.caller, storm.data() + at, storm.size() - at,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                last_taken = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        EXPECT_LE(line.replies_held(), hw::TelnetFilter::OwedLimit) << name(t);
        EXPECT_LT(rss_kb() - before, 4096) << name(t) << ": " << sent << " bytes sent";
        // Held back by the socket: the caller's storm stopped being taken.
        EXPECT_TRUE(std::chrono::steady_clock::now() < end) << name(t) << ": " << sent;
        EXPECT_EQ(got.wait_for(1, 0ms), "") << name(t);
        waiting = false;
        door.join();

        // The caller reads from now on and ends its round; the door hands over as its waits do.
        std::string answers;
        std::atomic<bool> reading{true};
        std::thread caller([&] {
            const std::string rest =
                round.substr(sent % round.size() == 0 ? round.size() : sent % round.size());
            std::string to_send = rest + "hello";
            while (reading) {
                if (!to_send.empty()) {
                    const ssize_t n = ::send(ends.caller, to_send.data(), to_send.size(),
                                             MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0) to_send.erase(0, static_cast<size_t>(n));
                }
                answers += read_from(ends.caller, SIZE_MAX, 5ms);
            }
        });
        const bool arrived = eventually(
            [&] {
                line.flush();
                return got.wait_for(5, 0ms) == "hello";
            },
            20s);
        std::this_thread::sleep_for(50ms);
        line.flush();
        std::this_thread::sleep_for(50ms);
        reading = false;
        caller.join();
        EXPECT_TRUE(arrived) << name(t) << ": " << got.wait_for(5, 0ms).size();
        // The answers are whole commands, and the last about each option says it is on.
        ASSERT_EQ(answers.size() % 3, 0u) << name(t);
        for (const char* option : {"\x01", "\x03"})
            EXPECT_GT(answers.rfind(IAC + "\xfb" + option) + 1,
                      answers.rfind(IAC + "\xfc" + option) + 1)
                << name(t);
        for (const char* option : {"\x18", "\x1f"})
            EXPECT_GT(answers.rfind(IAC + "\xfd" + option) + 1,
                      answers.rfind(IAC + "\xfe" + option) + 1)
                << name(t);
        line.close();
        ends.door = -1;
    }
}

TEST(TelnetLine, ABufferIsCutOnlyBetweenWholeCommands) {
    const TelnetLineFilter filter;
    struct Case {
        const char* name;
        std::string bytes;
        size_t most, whole;
    } cases[] = {
        {"plain bytes", "abcdef", 4, 4},
        {"all of a short buffer", "abc", 4096, 3},
        {"a pair across the cut", "ab" + IAC + IAC + "c", 3, 2},
        {"a pair before the cut", "ab" + IAC + IAC + "c", 4, 4},
        {"pairs only", IAC + IAC + IAC + IAC + IAC + IAC, 5, 4},
        {"a refusal across the cut", "a" + IAC + "\xfc\x05" + "b", 3, 1},
        {"a refusal of option 255", IAC + "\xfc\xff" + IAC + IAC, 4, 3},
        {"a refusal just before the cut", IAC + "\xfe\x18" + "b", 3, 3},
        {"an agreement WILL across the cut", "a" + IAC + "\xfb\x01" + "b", 3, 1},
        {"an agreement DO across the cut", "a" + IAC + "\xfd\x18" + "b", 3, 1},
        {"a WILL before the cut", IAC + "\xfb\x03" + IAC + IAC, 4, 3},
    };
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(filter.whole_part(p, c.bytes.size(), c.most), c.whole) << c.name;
    }
}

} // namespace
