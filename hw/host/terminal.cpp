#include "hw/host/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace hw::host {

namespace {

// What the signal handlers need to put the terminal back. Plain globals: a handler may use
// nothing else. One terminal is taken over at a time.
struct Saved {
    termios original, raw;
    int in_fd = -1, out_fd = -1;
    volatile sig_atomic_t active = 0;
};
Saved saved;

// Signals whose default action ends the process. SIGPIPE is ignored by the host machine.
constexpr int FatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT,
                                SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGALRM,
                                SIGTERM, SIGXCPU, SIGXFSZ, SIGSYS,  SIGVTALRM, SIGPROF};
struct sigaction previous_action[NSIG];
bool caught[NSIG];
unsigned generation = 0;

// Attributes off, the cursor in the terminal's own shape and shown, then a line end below row
// 25 so the shell's prompt comes under the door's last frame.
constexpr char RestoreBytes[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[25;1H\r\n";

// Async-signal-safe: write and tcsetattr only.
void put_back() {
    if (!saved.active) return;
    saved.active = 0;
    const char* p = RestoreBytes;
    size_t left = sizeof RestoreBytes - 1;
    while (left > 0) {
        ssize_t n = ::write(saved.out_fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    // TCSAFLUSH: keys typed but not read are thrown away rather than left for the shell.
    tcsetattr(saved.in_fd, TCSAFLUSH, &saved.original);
}

void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    put_back();
    // Whatever was there before (the default action, a sanitizer's handler) now gets the
    // signal, at once rather than when this handler returns.
    sigaction(sig, &previous_action[sig], nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    errno = saved_errno;
}

void at_exit() {
    put_back();
}

sigset_t fatal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : FatalSignals) sigaddset(&set, sig);
    return set;
}

void catch_fatal_signals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal_signal;
    sa.sa_mask = fatal_set();
    for (int sig : FatalSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) continue;
        // A signal the door was started with ignored (nohup) stays ignored.
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
        previous_action[sig] = old;
        caught[sig] = sigaction(sig, &sa, nullptr) == 0;
    }
}

void release_fatal_signals() {
    for (int sig : FatalSignals) {
        if (caught[sig]) sigaction(sig, &previous_action[sig], nullptr);
        caught[sig] = false;
    }
}

} // namespace

bool Terminal::usable(int in_fd, int out_fd) {
    return isatty(in_fd) && isatty(out_fd);
}

Terminal::Terminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    if (saved.active) throw std::runtime_error("the terminal is already taken over");
    termios original;
    if (tcgetattr(in_fd, &original) != 0)
        throw std::runtime_error(std::string("terminal settings: ") + std::strerror(errno));

    termios raw = original;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A read gives what is there and never waits; the descriptor's own flags stay untouched,
    // since the shell that started the door shares them.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;

    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(at_exit) == 0;

    saved.original = original;
    saved.raw = raw;
    saved.in_fd = in_fd;
    saved.out_fd = out_fd;
    saved.active = 1;
    catch_fatal_signals();
    if (tcsetattr(in_fd, TCSAFLUSH, &raw) != 0) {
        const int e = errno;
        saved.active = 0;
        release_fatal_signals();
        throw std::runtime_error(std::string("terminal raw mode: ") + std::strerror(e));
    }
    // The screen's earlier content is pushed up into the scrollback (on a terminal of 25
    // rows; a taller one keeps part of it in view), then the view is cleared for the first
    // frame.
    std::string start(25 * 2, '\0');
    for (size_t i = 0; i < start.size(); i += 2) start[i] = '\r', start[i + 1] = '\n';
    start += "\x1b[H\x1b[2J";
    write_all(start);
}

Terminal::~Terminal() {
    restore();
}

bool Terminal::write_all(const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0 && !gone_) {
        ssize_t n = ::write(out_fd_, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made the shared descriptor non-blocking; wait until it takes more.
            pollfd pfd{out_fd_, POLLOUT, 0};
            if (poll(&pfd, 1, 1000) <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
                gone_ = true;
        } else {
            gone_ = true;
        }
    }
    return !gone_;
}

namespace {
// Runs `f` with no fatal signal able to come in between.
template <typename F>
void with_fatal_signals_blocked(F f) {
    sigset_t block = fatal_set(), old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    f();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}
} // namespace

void lend_terminal() {
    with_fatal_signals_blocked([] {
        if (!saved.active) return;
        constexpr char bytes[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[H\x1b[2J";
        [[maybe_unused]] ssize_t n = ::write(saved.out_fd, bytes, sizeof bytes - 1);
        tcsetattr(saved.in_fd, TCSADRAIN, &saved.original);
    });
}

void take_back_terminal() {
    with_fatal_signals_blocked([] {
        if (!saved.active) return;
        tcsetattr(saved.in_fd, TCSAFLUSH, &saved.raw);
        ++generation;
    });
}

unsigned terminal_generation() {
    return generation;
}

void Terminal::restore() {
    if (restored_) return;
    restored_ = true;
    // No fatal signal may run put_back while this thread is halfway through it.
    with_fatal_signals_blocked([] {
        put_back();
        release_fatal_signals();
    });
}

} // namespace hw::host
