#include "pty_session.h"

#include "door_dir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path demo_dir() {
    return fs::path(SCRAWLIX_SOURCE) / "demo";
}

std::vector<std::string> child_environment(const std::vector<std::string>& own,
                                           std::initializer_list<std::string_view> left_out) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // The caller's character set is each test's own: one the shell exports never leaks in.
        bool leave = entry.starts_with("TERM=") || entry.starts_with("SCRAWLIX_CHARSET=");
        for (std::string_view prefix : left_out) leave = leave || entry.starts_with(prefix);
        for (const std::string& mine : own)
            leave = leave || entry.starts_with(mine.substr(0, mine.find('=') + 1));
        if (!leave) env.emplace_back(entry);
    }
    env.emplace_back("TERM=xterm-256color");
    env.insert(env.end(), own.begin(), own.end());
    return env;
}

int exit_code(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

struct PtySession::Impl {
    std::unique_ptr<DoorDir> dir;
    std::vector<std::string> env;            // NAME=value, set for the door
    std::vector<std::pair<int, int>> passed; // the test's descriptor, the door's number
    int master = -1;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0; // as waitpid gives it, once reaped
    bool hung_up = false;
    TermScreen screen{Rows, Cols};

    Impl() {
        // Answers to the door's queries (cursor position, device attributes) go back to it.
        screen.on_reply([this](const char* s, size_t len) { write_all(s, len); });
    }

    ~Impl() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }

    void write_all(const char* s, size_t len) {
        if (master < 0) return;
        while (len > 0) {
            ssize_t n = write(master, s, len);
            if (n > 0) {
                s += n;
                len -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 100);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return; // the door has gone; there is nobody left to read it
            }
        }
    }

    void reap() {
        if (pid <= 0 || reaped) return;
        if (waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    }

    // Takes what the door wrote, waiting at most timeout_ms for the first byte.
    void pump(int timeout_ms) {
        if (master < 0) return;
        if (hung_up) {
            // The slave side is closed: nothing more will come, only the exit is left to see.
            reap();
            if (!reaped && timeout_ms > 0) usleep(static_cast<useconds_t>(timeout_ms) * 1000);
            reap();
            return;
        }
        pollfd p{master, POLLIN, 0};
        int ready = poll(&p, 1, timeout_ms);
        if (ready > 0) {
            char buf[8192];
            for (;;) {
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) {
                    screen.feed(std::string_view(buf, static_cast<size_t>(n)));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                // EIO: every slave descriptor is closed, the door and its children are gone.
                if (n == 0 || errno != EAGAIN) hung_up = true;
                break;
            }
        }
        reap();
    }
};

PtySession::PtySession(const fs::path& door_dir) : impl_(std::make_unique<Impl>()) {
    impl_->dir = std::make_unique<DoorDir>(door_dir);
}

PtySession::~PtySession() = default;

const fs::path& PtySession::dir() const {
    return impl_->dir->path();
}

void PtySession::set_line(const std::string& file, int line, const std::string& text) {
    impl_->dir->set_line(file, line, text);
}

void PtySession::set_env(const std::string& name, const std::string& value) {
    // A second setting of a name replaces the first.
    std::erase_if(impl_->env, [&](const std::string& e) { return e.starts_with(name + "="); });
    impl_->env.push_back(name + "=" + value);
}

void PtySession::pass_descriptor(int fd, int number) {
    impl_->passed.emplace_back(fd, number);
}

void PtySession::set_size(int rows, int cols) {
    if (impl_->pid > 0) throw std::logic_error("the door is already started");
    impl_->screen.resize(rows, cols);
}

void PtySession::start() {
    start_command({SCRAWLIX_BINARY});
}

void PtySession::start_command(const std::vector<std::string>& command) {
    if (impl_->pid > 0) throw std::logic_error("the door is already started");
    if (command.empty()) throw std::invalid_argument("no command");

    // Everything the child needs is built before the fork: after it only exec may follow.
    std::vector<std::string> env_text = child_environment(impl_->env, {"COLUMNS=", "LINES="});
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string dir = impl_->dir->path().string();

    winsize size{};
    size.ws_row = static_cast<unsigned short>(impl_->screen.rows());
    size.ws_col = static_cast<unsigned short>(impl_->screen.cols());
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) fail("forkpty");
    if (pid == 0) {
        for (const auto& [fd, number] : impl_->passed) {
            // dup2 onto itself would leave close-on-exec set.
            if (fd == number ? fcntl(fd, F_SETFD, 0) != 0 : dup2(fd, number) < 0) _exit(125);
        }
        if (chdir(dir.c_str()) != 0) _exit(126);
        environ = envp.data();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    impl_->pid = pid;
    impl_->master = master;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

pid_t PtySession::pid() const {
    return impl_->pid;
}

void PtySession::resize(int rows, int cols) {
    // The emulator first, so the door's answer to the signal lands on a screen of the new size.
    impl_->pump(0);
    impl_->screen.resize(rows, cols);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(impl_->master, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
}

int PtySession::rows() const {
    return impl_->screen.rows();
}

int PtySession::cols() const {
    return impl_->screen.cols();
}

termios PtySession::settings() const {
    termios t{};
    // A pseudo-terminal's master reports the settings of its slave.
    if (tcgetattr(impl_->master, &t) != 0) fail("tcgetattr");
    return t;
}

void PtySession::fill_output() {
    const char* name = ptsname(impl_->master);
    if (!name) fail("ptsname");
    int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail("open the pseudo-terminal");
    const std::string filler(4096, '.');
    while (write(fd, filler.data(), filler.size()) > 0) {
    }
    close(fd);
}

void PtySession::send(std::string_view bytes) {
    impl_->write_all(bytes.data(), bytes.size());
}

bool PtySession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (screen_contains(text)) return true;
        if (Clock::now() >= deadline) return false;
        impl_->pump(20);
    }
}

void PtySession::pump_for(std::chrono::milliseconds period) {
    const auto deadline = Clock::now() + period;
    while (Clock::now() < deadline && !(impl_->reaped && impl_->hung_up)) impl_->pump(20);
}

int PtySession::wait_exit(std::chrono::milliseconds timeout, bool read_output) {
    const auto deadline = Clock::now() + timeout;
    while (!impl_->reaped && Clock::now() < deadline) {
        if (read_output) {
            impl_->pump(20);
        } else {
            usleep(20000);
            impl_->reap();
        }
    }
    if (!impl_->reaped) return -1;
    // What the door wrote just before it ended is still in the master's buffer.
    for (int i = 0; read_output && i < 50 && !impl_->hung_up; ++i) impl_->pump(10);
    return exit_code(impl_->status);
}

void PtySession::pump(std::chrono::milliseconds timeout) {
    impl_->pump(static_cast<int>(timeout.count()));
}

int PtySession::output_fd() const {
    return impl_->master;
}

bool PtySession::exited() {
    impl_->reap();
    return impl_->reaped;
}

std::string PtySession::row_text(int row) const {
    return impl_->screen.row_text(row);
}

std::string PtySession::screen_text() const {
    return impl_->screen.screen_text();
}

bool PtySession::screen_contains(std::string_view text) const {
    return impl_->screen.contains(text);
}

CellColours PtySession::colours(int row, int col) const {
    return impl_->screen.colours(row, col);
}

std::pair<int, int> PtySession::cursor() const {
    return impl_->screen.cursor();
}

} // namespace e2e
