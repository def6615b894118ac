#include "caller.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A new pseudo-terminal: the master for the caller, the path of its other side.
int new_pty(std::string& slave_path) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("posix_openpt");
    slave_path = ptsname(master);
    winsize size{};
    size.ws_row = Caller::Rows;
    size.ws_col = Caller::Cols;
    ioctl(master, TIOCSWINSZ, &size);
    return master;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

const char* wiring_name(Wiring wiring) {
    switch (wiring) {
    case Wiring::Device:
        return "Device";
    case Wiring::StdioPty:
        return "StdioPty";
    case Wiring::StdioSocket:
        return "StdioSocket";
    case Wiring::StdioPipes:
        return "StdioPipes";
    }
    return "?";
}

Caller::Caller(Wiring wiring) : wiring_(wiring) {
    // A door that is gone must not take the test with it.
    signal(SIGPIPE, SIG_IGN);
    switch (wiring) {
    case Wiring::Device:
        fd_ = write_fd_ = new_pty(device_);
        // Held until the door has its side open: a master whose other side was never opened
        // reads as hung up.
        keep_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        break;
    case Wiring::StdioPty: {
        std::string path;
        fd_ = write_fd_ = new_pty(path);
        door_in_ = door_out_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (door_in_ < 0) fail("open " + path);
        break;
    }
    case Wiring::StdioSocket: {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair");
        fd_ = write_fd_ = sv[0];
        door_in_ = door_out_ = sv[1];
        break;
    }
    case Wiring::StdioPipes: {
        int to_door[2], from_door[2];
        if (pipe2(to_door, O_CLOEXEC) != 0 || pipe2(from_door, O_CLOEXEC) != 0) fail("pipe2");
        write_fd_ = to_door[1];
        fd_ = from_door[0];
        door_in_ = to_door[0];
        door_out_ = from_door[1];
        break;
    }
    }
    set_nonblocking(fd_);
    if (write_fd_ != fd_) set_nonblocking(write_fd_);
    paced_since_ = Clock::now();
}

Caller::~Caller() {
    hang_up();
    if (door_out_ != door_in_) close_fd(door_out_);
    close_fd(door_in_);
}

std::string Caller::com1() const {
    return wiring_ == Wiring::Device ? device_ : "stdio";
}

void Caller::door_started() {
    if (door_out_ != door_in_) close_fd(door_out_);
    close_fd(door_in_);
    door_out_ = -1;
}

void Caller::send(std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    const auto deadline = Clock::now() + 5s;
    while (left > 0 && write_fd_ >= 0 && Clock::now() < deadline) {
        const ssize_t n = wiring_ == Wiring::StdioSocket
                              ? ::send(write_fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::write(write_fd_, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd out{write_fd_, POLLOUT, 0};
            poll(&out, 1, 10);
        } else {
            return; // the door has gone
        }
    }
}

void Caller::read_at(int bits_per_second) {
    rate_ = bits_per_second;
    allowance_ = 0;
    paced_since_ = Clock::now();
}

void Caller::hold(bool held) {
    held_ = held;
    allowance_ = 0;
    paced_since_ = Clock::now();
}

void Caller::hang_up() {
    if (write_fd_ != fd_) close_fd(write_fd_);
    close_fd(fd_);
    write_fd_ = -1;
    close_fd(keep_);
}

void Caller::pump(std::chrono::milliseconds timeout) {
    if (fd_ < 0 || door_gone_ || held_) {
        if (timeout.count() > 0) usleep(static_cast<useconds_t>(timeout.count()) * 1000);
        return;
    }
    size_t most = 65536;
    if (rate_ > 0) {
        // A modem line hands the bytes over one by one at its rate: never more than about a
        // twentieth of a second's worth at once.
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - paced_since_).count();
        paced_since_ = now;
        const double per_second = rate_ / 10.0;
        allowance_ = std::min(allowance_ + seconds * per_second, std::max(per_second / 20, 1.0));
        if (allowance_ < 1) {
            const int wait = static_cast<int>(1000 * (1 - allowance_) / per_second) + 1;
            usleep(static_cast<useconds_t>(std::min<int64_t>(wait, timeout.count())) * 1000);
            return;
        }
        most = static_cast<size_t>(allowance_);
    }
    pollfd in{fd_, POLLIN, 0};
    if (poll(&in, 1, static_cast<int>(timeout.count())) <= 0) return;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, std::min(most, sizeof buf));
    if (n > 0) {
        if (rate_ > 0) allowance_ -= static_cast<double>(n);
        received_.append(buf, static_cast<size_t>(n));
        screen_.feed(cp437_to_utf8(std::string_view(buf, static_cast<size_t>(n))));
        close_fd(keep_); // the door has its side open now
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        door_gone_ = true; // EIO: every descriptor of the door's side is closed
    }
}

// ---- RemoteSession ----

RemoteSession::RemoteSession(Wiring wiring, const fs::path& door_dir)
    : wiring_(wiring), caller_(wiring) {
    if (wiring == Wiring::Device) {
        sysop_ = std::make_unique<PtySession>(door_dir);
        sysop_->set_env("SCRAWLIX_COM1", caller_.com1());
    } else {
        dir_ = std::make_unique<DoorDir>(door_dir);
    }
    set_line("DOOR.SYS", 1, "COM1:");
}

RemoteSession::~RemoteSession() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(stderr_fd_);
}

const fs::path& RemoteSession::dir() const {
    return sysop_ ? sysop_->dir() : dir_->path();
}

void RemoteSession::set_line(const std::string& file, int line, const std::string& text) {
    if (sysop_)
        sysop_->set_line(file, line, text);
    else
        dir_->set_line(file, line, text);
}

void RemoteSession::start() {
    if (sysop_) {
        sysop_->start();
        caller_.door_started();
        return;
    }
    // Everything the child needs is built before the fork: after it only exec may follow.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("TERM=") || entry.starts_with("SCRAWLIX_COM")) continue;
        env_text.emplace_back(entry);
    }
    env_text.emplace_back("TERM=xterm-256color");
    env_text.emplace_back("SCRAWLIX_COM1=stdio");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = SCRAWLIX_BINARY;
    std::string dir = dir_->path().string();
    char* argv[] = {binary.data(), nullptr};
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) fail("pipe2");
    const int in = caller_.door_in(), out = caller_.door_out();
    const bool controlling = wiring_ == Wiring::StdioPty;

    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        // As a BBS starts a native door on a pseudo-terminal: a session of its own with the
        // terminal as its controlling terminal, so a hang-up also sends it SIGHUP.
        if (controlling && (setsid() < 0 || ioctl(in, TIOCSCTTY, 0) != 0)) _exit(125);
        if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err[1], STDERR_FILENO) < 0)
            _exit(125);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(binary.c_str(), argv, envp.data());
        _exit(127);
    }
    pid_ = pid;
    ::close(err[1]);
    stderr_fd_ = err[0];
    set_nonblocking(stderr_fd_);
    caller_.door_started();
}

void RemoteSession::reap() {
    if (sysop_) {
        reaped_ = sysop_->exited();
        return;
    }
    if (pid_ > 0 && !reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
}

void RemoteSession::pump_once(int timeout_ms) {
    pollfd fds[3];
    nfds_t n = 0;
    if (caller_.fd() >= 0 && !caller_.door_gone()) fds[n++] = {caller_.fd(), POLLIN, 0};
    if (sysop_ && sysop_->output_fd() >= 0 && !reaped_) fds[n++] = {sysop_->output_fd(), POLLIN, 0};
    if (stderr_fd_ >= 0) fds[n++] = {stderr_fd_, POLLIN, 0};
    if (n > 0)
        poll(fds, n, timeout_ms);
    else if (timeout_ms > 0)
        usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    // The caller's pace decides itself how much to read now.
    caller_.pump(0ms);
    if (sysop_) sysop_->pump(0ms);
    if (stderr_fd_ >= 0) {
        char buf[4096];
        const ssize_t got = ::read(stderr_fd_, buf, sizeof buf);
        if (got > 0)
            stderr_.append(buf, static_cast<size_t>(got));
        else if (got == 0)
            close_fd(stderr_fd_);
    }
    reap();
}

void RemoteSession::pump_for(std::chrono::milliseconds period) {
    const auto deadline = Clock::now() + period;
    while (Clock::now() < deadline && !(reaped_ && (caller_.door_gone() || caller_.hung_up())))
        pump_once(5);
}

bool RemoteSession::wait_for_caller(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (caller_.screen().contains(text)) return true;
        if (Clock::now() >= deadline) return false;
        pump_once(5);
    }
}

bool RemoteSession::wait_for_bytes(std::string_view bytes, std::chrono::milliseconds timeout,
                                   size_t from) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (caller_.received().find(bytes, from) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        pump_once(5);
    }
}

int RemoteSession::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!reaped_ && Clock::now() < deadline) pump_once(10);
    if (!reaped_) return -1;
    // What the door wrote just before it ended may still be on its way.
    for (int i = 0; i < 20 && !caller_.door_gone() && !caller_.hung_up(); ++i) pump_once(5);
    if (sysop_) return sysop_->wait_exit(1s);
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

bool RemoteSession::exited() {
    reap();
    return reaped_;
}

void RemoteSession::freeze(bool frozen) {
    if (pid_ > 0 && !reaped_) kill(pid_, frozen ? SIGSTOP : SIGCONT);
}

std::string RemoteSession::door_stderr() {
    pump_once(0);
    return stderr_;
}

} // namespace e2e
