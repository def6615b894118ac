#include "hw/host/console/console_listener.h"

#include "hw/host/console/console_socket.h"
#include "hw/host/terminal.h"
#include "hw/log.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace hw::host {

namespace {

using console::SocketName;

constexpr int Backlog = 8;
// Connections taken in one service(): a flood of them cannot hold the session there.
constexpr int MaxAcceptsAtOnce = 16;

// The socket file for the handler of the fatal signals, which may use nothing but globals. One
// listener of a process is registered (the door has one).
struct SocketFile {
    int dirfd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    volatile sig_atomic_t present = 0;
};
SocketFile socket_file;

// Async-signal-safe: fstatat and unlinkat only. The name is removed only while it is still the
// socket this door made.
void remove_socket_file(int dirfd, dev_t dev, ino_t ino) {
    struct stat st;
    if (fstatat(dirfd, SocketName, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev &&
        st.st_ino == ino)
        unlinkat(dirfd, SocketName, 0);
}

void remove_on_fatal_signal() {
    if (!socket_file.present) return;
    socket_file.present = 0;
    remove_socket_file(socket_file.dirfd, socket_file.dev, socket_file.ino);
}

// The fatal signals held off while the handler's copy changes.
template <typename F>
void with_signals_blocked(F f) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    f();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// bind() with the file made mode 0600 from the start: the kernel applies the umask to the new
// socket file, and a default ACL of the directory is masked by that mode too, so nothing ever
// changes its mode afterwards (a chmod by name would follow whatever another user of the
// directory renamed over it meanwhile). The umask is the process's: this runs on the main line,
// and no other thread of the door creates files.
bool bind_private(int fd, const sockaddr_un& address, socklen_t length) {
    const mode_t old = umask(0177);
    const int r = bind(fd, reinterpret_cast<const sockaddr*>(&address), length);
    const int e = errno;
    umask(old);
    errno = e;
    return r == 0;
}

// A socket file nobody listens on: a door that was killed left it.
bool stale(int dirfd, const sockaddr_un& address, socklen_t length) {
    struct stat st;
    if (fstatat(dirfd, SocketName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool refused = connect(probe, reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
                         errno == ECONNREFUSED;
    close(probe);
    return refused;
}

// The log's words for a console attached or detached, with its user.
std::string console_words(const char* what, int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    return std::string("console ") + what + (known ? ", uid " + std::to_string(cred.uid) : "");
}

// Only the door's own user and root may attach or ask.
bool peer_allowed(int fd, std::string& why) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        why = "the peer's credentials cannot be read";
        return false;
    }
    const uid_t self = geteuid();
    if (cred.uid == self || cred.uid == 0) return true;
    why = "this session is run by uid " + std::to_string(self) +
          "; only that user and root may attach (you are uid " + std::to_string(cred.uid) + ")";
    return false;
}

// The listening socket and the spare descriptor that goes with it.
constexpr int ListenerFds = 2;

// Whether `n` descriptors could be had now, found by taking them and giving them back.
bool descriptors_free(int n, int any_fd) {
    int taken[ConsoleListener::ReservedFds + ListenerFds];
    int got = 0;
    while (got < n && got < ConsoleListener::ReservedFds + ListenerFds) {
        const int fd = fcntl(any_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) break;
        taken[got++] = fd;
    }
    for (int i = 0; i < got; ++i) ::close(taken[i]);
    return got >= n;
}

int open_spare() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// A short line to a fresh socket goes in at once; one that does not is not waited for.
void tell(int fd, const std::string& line) {
    [[maybe_unused]] ssize_t n = send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace

std::unique_ptr<ConsoleListener> ConsoleListener::open(const std::string& dir, Summary summary) {
    const int dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return nullptr;
    // Under a low descriptor limit the session goes without a console rather than let the
    // listener take what SCROLL and the append need.
    if (!descriptors_free(ReservedFds + ListenerFds, dirfd)) {
        ::close(dirfd);
        return nullptr;
    }
    sockaddr_un address;
    socklen_t length = 0;
    const int fd = console::socket_address(dir, dirfd, address, length)
                       ? socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)
                       : -1;
    if (fd < 0) {
        ::close(dirfd);
        return nullptr;
    }
    bool bound = bind_private(fd, address, length);
    if (!bound && errno == EADDRINUSE && stale(dirfd, address, length)) {
        unlinkat(dirfd, SocketName, 0);
        bound = bind_private(fd, address, length);
    }
    struct stat st;
    // Nobody can connect before listen(), so what the name holds is looked at first, without
    // following it: a socket of the door's user that nobody but that user can use. Anything
    // else (another user's file renamed over it, a mode some file system widened) and the door
    // does without.
    const bool own = bound && fstatat(dirfd, SocketName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
    const bool ready = own && (st.st_mode & 0077) == 0 && listen(fd, Backlog) == 0;
    if (!ready) {
        if (own) remove_socket_file(dirfd, st.st_dev, st.st_ino);
        ::close(fd);
        ::close(dirfd);
        return nullptr;
    }
    std::unique_ptr<ConsoleListener> listener(new ConsoleListener(dirfd, fd, std::move(summary)));
    listener->dev_ = st.st_dev;
    listener->ino_ = st.st_ino;
    if (!socket_file.present) {
        with_signals_blocked([&] {
            socket_file.dirfd = dirfd;
            socket_file.dev = st.st_dev;
            socket_file.ino = st.st_ino;
            socket_file.present = 1;
        });
        set_fatal_signal_step(remove_on_fatal_signal);
    }
    return listener;
}

ConsoleListener::ConsoleListener(int dirfd, int fd, Summary summary)
    : dirfd_(dirfd), fd_(fd), summary_(std::move(summary)), spare_(open_spare()) {}

ConsoleListener::~ConsoleListener() {
    attached_.reset();
    for (const Pending& p : pending_) ::close(p.fd);
    remove_file();
    ::close(fd_);
    ::close(dirfd_);
    if (spare_ >= 0) ::close(spare_);
}

void ConsoleListener::remove_file() {
    if (socket_file.present && socket_file.dirfd == dirfd_) {
        with_signals_blocked([] { socket_file.present = 0; });
        set_fatal_signal_step(nullptr);
    }
    remove_socket_file(dirfd_, dev_, ino_);
}

void ConsoleListener::detach() {
    if (!attached_) return;
    log_line(console_words("detached", attached_->in_fd()));
    attached_.reset();
    ++changes_;
}

void ConsoleListener::service(int64_t now_ms) {
    accept_new(now_ms);
    answer_pending(now_ms);
    if (attached_) attached_->flush(now_ms);
    if (attached_ && attached_->gone()) detach();
}

void ConsoleListener::answer_pending(int64_t now_ms) {
    for (size_t i = 0; i < pending_.size();) {
        if (answer(pending_[i], now_ms))
            pending_.erase(pending_.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

void ConsoleListener::accept_new(int64_t now_ms) {
    if (backing_off_until_ >= 0) {
        if (now_ms < backing_off_until_) return;
        backing_off_until_ = -1;
    }
    const std::string short_of_descriptors = "the door has no descriptors to spare";
    for (int i = 0; i < MaxAcceptsAtOnce; ++i) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && turn_away(short_of_descriptors, now_ms))
                continue;
            return; // EAGAIN: no more
        }
        // A connection that eats into what the session needs is turned away.
        if (!descriptors_free(ReservedFds, fd_)) {
            tell(fd, console::refusal_line("BUSY", short_of_descriptors));
            ::close(fd);
            continue;
        }
        std::string why;
        // Connections already closed, or whose request has come, make room first.
        if (pending_.size() >= MaxPending) answer_pending(now_ms);
        if (!peer_allowed(fd, why)) {
            tell(fd, console::refusal_line("REFUSED", why));
            ::close(fd);
        } else if (pending_.size() >= MaxPending) {
            tell(fd, console::refusal_line("BUSY", "too many consoles are connecting"));
            ::close(fd);
        } else {
            pending_.push_back({fd, now_ms, {}});
        }
    }
}

bool ConsoleListener::turn_away(const std::string& why, int64_t now_ms) {
    int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spare_ >= 0) {
        ::close(spare_);
        spare_ = -1;
        fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    const int e = errno;
    if (fd >= 0) {
        tell(fd, console::refusal_line("BUSY", why));
        ::close(fd);
    }
    if (spare_ < 0) spare_ = open_spare();
    if (fd >= 0) return true;
    // Not even that: the listening socket rests a while rather than wake every wait at once.
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM)
        backing_off_until_ = now_ms + BackOffMs;
    return false;
}

bool ConsoleListener::answer(Pending& p, int64_t now_ms) {
    // Read only as far as a request line can go, so a console that sends more at once (keys
    // before its answer) loses nothing: what came after the line end is its first key bytes.
    for (;;) {
        if (p.got.find('\n') != std::string::npos) break;
        if (p.got.size() >= console::MaxRequestLine) break;
        char buf[console::MaxRequestLine];
        const ssize_t n = recv(p.fd, buf, console::MaxRequestLine - p.got.size(), MSG_DONTWAIT);
        if (n > 0) {
            p.got.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (now_ms - p.since < RequestTimeoutMs) return false;
            tell(p.fd, console::refusal_line("BAD", "no request came"));
        }
        ::close(p.fd); // closed at once, failed, or too slow
        return true;
    }
    const size_t end = p.got.find('\n');
    if (end == std::string::npos) {
        tell(p.fd, console::refusal_line("BAD", "expected ATTACH or QUERY"));
        ::close(p.fd);
        return true;
    }
    switch (console::parse_request(std::string_view(p.got).substr(0, end))) {
    case console::Request::Query:
        tell(p.fd, console::session_line(summary_ ? summary_() : console::SessionSummary{}));
        break;
    case console::Request::Attach:
        if (attached_ && attached_->gone()) detach();
        if (attached_) {
            tell(p.fd, console::refusal_line("BUSY", "the session is in use by another console"));
            break;
        }
        tell(p.fd, console::AttachedAnswer);
        attached_ = std::make_unique<AttachedConsole>(p.fd, p.got.substr(end + 1));
        log_line(console_words("attached", p.fd));
        ++changes_;
        return true;
    case console::Request::Bad:
        tell(p.fd, console::refusal_line("BAD", "expected ATTACH or QUERY"));
        break;
    }
    ::close(p.fd);
    return true;
}

size_t ConsoleListener::wake_fds(pollfd* out, size_t max) const {
    size_t n = 0;
    if (n < max && backing_off_until_ < 0) out[n++] = {fd_, POLLIN, 0};
    for (const Pending& p : pending_)
        if (n < max) out[n++] = {p.fd, POLLIN, 0};
    if (attached_ && attached_->output_waiting() && n < max)
        out[n++] = {attached_->in_fd(), POLLOUT, 0};
    return n;
}

} // namespace hw::host
