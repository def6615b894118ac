#include "caller.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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

// A socket's receive buffer, set before it connects (or, for a listener, before the
// connections it accepts), so TCP offers a window of that size from the start; 0 leaves it.
void set_receive_buffer(int fd, int bytes) {
    if (bytes > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        fail("SO_RCVBUF");
}

// A socket listening on a free loopback port, and the port.
int loopback_listener(int& port, int receive_buffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    set_receive_buffer(fd, receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0)
        fail("listen");
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback TCP connection: the caller's end and the door's.
void loopback_connection(int& caller, int& door, int receive_buffer) {
    int port = 0;
    int listener = loopback_listener(port);
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    set_receive_buffer(caller, receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (caller < 0 || connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fail("connect");
    door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (door < 0) fail("accept");
    close_fd(listener);
}

// Telnet's bytes.
constexpr unsigned char Iac = 255, Sb = 250, Se = 240, Will = 251, Dont = 254;

} // namespace

bool speaks_telnet(Wiring wiring) {
    return wiring == Wiring::Telnet || wiring == Wiring::TelnetStdio;
}

bool has_sysop(Wiring wiring) {
    return wiring == Wiring::Device || wiring == Wiring::Telnet || wiring == Wiring::Socket ||
           wiring == Wiring::Tcp;
}

const char* hang_up_name(HangUp how) {
    switch (how) {
    case HangUp::Close:
        return "Close";
    case HangUp::Reset:
        return "Reset";
    case HangUp::HalfClose:
        return "HalfClose";
    }
    return "?";
}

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
    case Wiring::Telnet:
        return "Telnet";
    case Wiring::Socket:
        return "Socket";
    case Wiring::Tcp:
        return "Tcp";
    case Wiring::TelnetStdio:
        return "TelnetStdio";
    }
    return "?";
}

Caller::Caller(Wiring wiring, int receive_buffer) : wiring_(wiring) {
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
    case Wiring::StdioSocket:
    case Wiring::Socket:
    case Wiring::TelnetStdio: {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair");
        fd_ = write_fd_ = sv[0];
        door_in_ = door_out_ = sv[1];
        break;
    }
    case Wiring::Telnet:
        loopback_connection(fd_, door_in_, receive_buffer);
        write_fd_ = fd_;
        door_out_ = door_in_;
        break;
    case Wiring::Tcp:
        listener_ = loopback_listener(tcp_port_, receive_buffer);
        set_nonblocking(listener_);
        paced_since_ = Clock::now();
        return;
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
    switch (wiring_) {
    case Wiring::Device:
        return device_;
    case Wiring::Telnet:
        return "telnet:3";
    case Wiring::Socket:
        return "socket:3";
    case Wiring::Tcp:
        return "tcp:127.0.0.1:" + std::to_string(tcp_port_);
    case Wiring::TelnetStdio:
        return "telnet:0";
    default:
        return "stdio";
    }
}

int Caller::door_descriptor() const {
    return wiring_ == Wiring::Telnet || wiring_ == Wiring::Socket ? 3 : -1;
}

void Caller::accept_door() {
    if (listener_ < 0 || fd_ >= 0) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    fd_ = write_fd_ = fd;
    set_nonblocking(fd_);
    close_fd(listener_);
}

void Caller::door_started() {
    if (door_out_ != door_in_) close_fd(door_out_);
    close_fd(door_in_);
    door_out_ = -1;
}

void Caller::send(std::string_view bytes) {
    if (!speaks_telnet(wiring_)) {
        write_bytes(bytes);
        return;
    }
    std::string out;
    for (char c : bytes) {
        out += between_keys_;
        out += c;
        if (static_cast<unsigned char>(c) == Iac) out += c;
    }
    write_bytes(out);
}

void Caller::send_raw(std::string_view bytes) {
    write_bytes(bytes);
}

void Caller::write_bytes(std::string_view bytes) {
    accept_door();
    const char* p = bytes.data();
    size_t left = bytes.size();
    const auto deadline = Clock::now() + 5s;
    const bool socket =
        wiring_ != Wiring::Device && wiring_ != Wiring::StdioPty && wiring_ != Wiring::StdioPipes;
    while (left > 0 && write_fd_ >= 0 && !half_closed_ && Clock::now() < deadline) {
        const ssize_t n = socket ? ::send(write_fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT)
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
    close_fd(listener_);
    hung_up_ = true;
}

void Caller::hang_up(HangUp how) {
    switch (how) {
    case HangUp::Close:
        break;
    case HangUp::Reset:
        if (fd_ >= 0) {
            const linger reset{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        break;
    case HangUp::HalfClose:
        // Nothing more is sent; what the door still sends is read as before.
        if (fd_ >= 0) shutdown(fd_, SHUT_WR);
        half_closed_ = true;
        return;
    }
    hang_up();
}

void Caller::take_telnet(const char* bytes, size_t n, std::string& data) {
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        switch (telnet_) {
        case Telnet::Data:
            if (b == Iac)
                telnet_ = Telnet::Iac;
            else
                data += bytes[i];
            break;
        case Telnet::Iac:
            if (b == Iac) {
                data += bytes[i];
                telnet_ = Telnet::Data;
                break;
            }
            commands_ += static_cast<char>(Iac);
            commands_ += bytes[i];
            telnet_ = b == Sb ? Telnet::Sub : b >= Will && b <= Dont ? Telnet::Verb : Telnet::Data;
            break;
        case Telnet::Verb:
            commands_ += bytes[i];
            telnet_ = Telnet::Data;
            break;
        case Telnet::Sub:
            commands_ += bytes[i];
            if (b == Iac) telnet_ = Telnet::SubIac;
            break;
        case Telnet::SubIac:
            commands_ += bytes[i];
            telnet_ = b == Se ? Telnet::Data : Telnet::Sub;
            break;
        }
    }
}

void Caller::pump(std::chrono::milliseconds timeout) {
    if (fd_ < 0 && listener_ >= 0) {
        pollfd waiting{listener_, POLLIN, 0};
        poll(&waiting, 1, static_cast<int>(timeout.count()));
        accept_door();
        timeout = 0ms;
    }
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
        std::string telnet_data;
        std::string_view data(buf, static_cast<size_t>(n));
        if (speaks_telnet(wiring_)) {
            take_telnet(buf, static_cast<size_t>(n), telnet_data);
            data = telnet_data;
        }
        received_.append(data);
        if (utf8_)
            screen_.feed(data);
        else
            screen_.feed(cp437_to_utf8(data));
        close_fd(keep_); // the door has its side open now
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        door_gone_ = true; // EIO: every descriptor of the door's side is closed
    }
}

// ---- RemoteSession ----

RemoteSession::RemoteSession(Wiring wiring, const fs::path& door_dir, int caller_receive_buffer)
    : wiring_(wiring), caller_(wiring, caller_receive_buffer) {
    if (has_sysop(wiring)) {
        sysop_ = std::make_unique<PtySession>(door_dir);
        sysop_->set_env("SCRAWLIX_COM1", caller_.com1());
        if (caller_.door_descriptor() >= 0)
            sysop_->pass_descriptor(caller_.door_in(), caller_.door_descriptor());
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

void RemoteSession::set_env(const std::string& name, const std::string& value) {
    if (sysop_) {
        sysop_->set_env(name, value);
        return;
    }
    // A second setting of a name replaces the first, the wiring start() would set too.
    std::erase_if(env_, [&](const std::string& e) { return e.starts_with(name + "="); });
    env_.push_back(name + "=" + value);
}

void RemoteSession::unset_env(const std::string& name) {
    std::erase_if(env_, [&](const std::string& e) { return e.starts_with(name + "="); });
    unset_.push_back(name);
}

void RemoteSession::start() {
    if (sysop_) {
        sysop_->start();
        caller_.door_started();
        return;
    }
    std::vector<std::string> own = env_;
    auto unset = [&](const std::string& name) {
        return std::find(unset_.begin(), unset_.end(), name) != unset_.end();
    };
    if (!unset("SCRAWLIX_COM1") && std::none_of(own.begin(), own.end(), [](const std::string& e) {
            return e.starts_with("SCRAWLIX_COM1=");
        }))
        own.push_back("SCRAWLIX_COM1=" + caller_.com1());
    std::vector<std::string> env = child_environment(own, {"SCRAWLIX_COM"});
    std::erase_if(env, [&](const std::string& e) { return unset(e.substr(0, e.find('='))); });
    const StdioDoor door = start_on_stdio(
        dir_->path(), std::move(env), caller_.door_in(), caller_.door_out(),
        wiring_ == Wiring::StdioPty ? DoorSession::OwnWithTerminal : DoorSession::Inherited);
    pid_ = door.pid;
    stderr_fd_ = door.stderr_fd;
    caller_.door_started();
}

StdioDoor start_on_stdio(const fs::path& dir, std::vector<std::string> env, int in, int out,
                         DoorSession session) {
    // Everything the child needs is built before the fork: after it only exec may follow.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = SCRAWLIX_BINARY;
    const std::string where = dir.string();
    char* argv[] = {binary.data(), nullptr};
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) fail("pipe2");

    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        if ((session != DoorSession::Inherited && setsid() < 0) ||
            (session == DoorSession::OwnWithTerminal && ioctl(in, TIOCSCTTY, 0) != 0))
            _exit(125);
        if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err[1], STDERR_FILENO) < 0)
            _exit(125);
        // Only what a BBS hands a door: no descriptor the test runner left open counts
        // against a descriptor limit a test sets.
        close_range(3, ~0U, 0);
        if (chdir(where.c_str()) != 0) _exit(126);
        execve(binary.c_str(), argv, envp.data());
        _exit(127);
    }
    ::close(err[1]);
    set_nonblocking(err[0]);
    return {pid, err[0]};
}

void take_output(int& fd, std::string& into) {
    if (fd < 0) return;
    char buf[4096];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0)
        into.append(buf, static_cast<size_t>(got));
    else if (got == 0)
        close_fd(fd);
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
    take_output(stderr_fd_, stderr_);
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
    return exit_code(status_);
}

bool RemoteSession::exited() {
    reap();
    return reaped_;
}

// Whether every thread of the process has stopped.
static bool all_stopped(pid_t pid) {
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t after_name = line.rfind(')');
        if (after_name == std::string::npos || after_name + 2 >= line.size()) return false;
        const char state = line[after_name + 2];
        if (state != 'T' && state != 't') return false;
    }
    return !ec;
}

void RemoteSession::freeze(bool frozen) {
    const pid_t pid = sysop_ ? sysop_->pid() : pid_;
    if (pid <= 0 || exited()) return;
    kill(pid, frozen ? SIGSTOP : SIGCONT);
    // A stop takes effect a moment later: until then the door could still read what comes.
    for (int i = 0; frozen && i < 1000 && !all_stopped(pid); ++i) usleep(1000);
}

pid_t RemoteSession::pid() const {
    return sysop_ ? sysop_->pid() : pid_;
}

std::string RemoteSession::door_stderr() {
    pump_once(0);
    return stderr_;
}

} // namespace e2e
