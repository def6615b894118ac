#include "hw/host/line/socket_line.h"

#include "hw/host/line/tcp_window.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hw::host {

namespace {

// Keepalive while the line is open: the first probe after a minute of silence, then every 10
// seconds; data or probes unacknowledged for two minutes end the connection.
constexpr int KeepIdleS = 60;
constexpr int KeepIntervalS = 10;
constexpr int KeepCount = 6;
constexpr unsigned UserTimeoutMs = 120000;

bool stream_socket(int fd, bool& tcp) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
    sockaddr_storage peer{};
    len = sizeof peer;
    // A listening socket or one never connected has no peer: there is no caller on it.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
    tcp = peer.ss_family == AF_INET || peer.ss_family == AF_INET6;
    return true;
}

// Connects `fd` to `address`, waiting at most `ms`.
bool connect_within(int fd, const sockaddr* address, socklen_t len, int ms) {
    if (connect(fd, address, len) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int err = 0;
    socklen_t err_len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) == 0 && err == 0;
}

} // namespace

SocketLine::SocketLine(int fd) : handed_fd_(fd) {}

SocketLine::SocketLine(std::string host, int port) : host_(std::move(host)), port_(port) {}

SocketLine::~SocketLine() {
    close();
}

bool SocketLine::connect_tcp() {
    std::string host = host_;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Only numbers: the door looks no name up (localhost is both loopback addresses).
    const char* const candidates[] = {host == "localhost" ? "127.0.0.1" : host.c_str(),
                                      host == "localhost" ? "::1" : nullptr};
    for (const char* text : candidates) {
        if (!text) break;
        sockaddr_storage a{};
        socklen_t len = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<uint16_t>(port_));
            len = sizeof *v4;
        } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<uint16_t>(port_));
            len = sizeof *v6;
        } else {
            return false;
        }
        // The door's own socket: its flags are nobody else's business.
        const int fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        if (connect_within(fd, reinterpret_cast<sockaddr*>(&a), len, ConnectMs)) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
    }
    return false;
}

void SocketLine::set_tcp_options() {
    TcpOptions found;
    socklen_t len = sizeof(int);
    tcp_saved_ =
        getsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &found.on, &len) == 0 &&
        getsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &found.idle_s, &len) == 0 &&
        getsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &found.interval_s, &len) == 0 &&
        getsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &found.count, &len) == 0 &&
        getsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &found.no_delay, &len) == 0 &&
        (len = sizeof found.user_timeout_ms,
         getsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &found.user_timeout_ms, &len) == 0);
    if (tcp_saved_) saved_ = found;
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &KeepIdleS, sizeof KeepIdleS);
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &KeepIntervalS, sizeof KeepIntervalS);
    setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &KeepCount, sizeof KeepCount);
    setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &UserTimeoutMs, sizeof UserTimeoutMs);
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool SocketLine::attach(int /*port*/, LineEnds& ends) {
    fd_ = -1;
    own_ = false;
    tcp_ = false;
    tcp_saved_ = false;
    if (handed_fd_ >= 0) {
        if (!stream_socket(handed_fd_, tcp_)) return false;
        fd_ = handed_fd_;
        // The descriptor's own flag, not the shared description's: no child of the door
        // inherits the caller. The standard descriptors stay as the door's start found them.
        if (fd_ > 2) {
            const int flags = fcntl(fd_, F_GETFD);
            if (flags >= 0) fcntl(fd_, F_SETFD, flags | FD_CLOEXEC);
        }
    } else {
        if (port_ < 1 || port_ > 65535 || !connect_tcp()) return false;
        own_ = true;
        tcp_ = true;
    }
    if (tcp_) set_tcp_options();
    ends.in = ends.out = fd_;
    ends.in_socket = ends.out_socket = true;
    ends.in_terminal = false;
    return true;
}

void SocketLine::detach() {
    if (fd_ < 0) return;
    if (!own_ && tcp_) {
        // The BBS's socket goes on as it was (a call already gone ignores this).
        const TcpOptions back = tcp_saved_ ? saved_ : TcpOptions{};
        setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &back.on, sizeof back.on);
        if (tcp_saved_) {
            setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &back.idle_s, sizeof back.idle_s);
            setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &back.interval_s, sizeof back.interval_s);
            setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &back.count, sizeof back.count);
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &back.no_delay, sizeof back.no_delay);
        }
        setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &back.user_timeout_ms,
                   sizeof back.user_timeout_ms);
    }
    // No shutdown: closing the door's descriptor leaves the connection to whoever else holds
    // it. A standard descriptor stays open until the door ends.
    if (own_ || fd_ > 2) ::close(fd_);
    fd_ = -1;
}

size_t SocketLine::unsent_limit() const {
    // SIOCOUTQNSD counts TCP's bytes not yet sent; a local socket counts its buffers with
    // their overhead, for which the line's default suits.
    return tcp_ ? TcpUnsentLimit : DescriptorLine::unsent_limit();
}

size_t SocketLine::wire_room(long unsent) const {
    return tcp_ ? tcp_open_window(fd_, unsent) : 0;
}

bool SocketLine::answers() {
    struct stat st;
    return fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace hw::host
