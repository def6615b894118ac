#include "hw/host/terminal.h"

#include "hw/host/host_waiter.h"
#include "hw/host/tty.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/ioctl.h>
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

// Signals whose default action ends the process. SIGPIPE is ignored by the host machine, and
// SIGHUP never ends the door by itself (catch_hangup).
constexpr int FatalSignals[] = {SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGALRM, SIGTERM,
                                SIGXCPU, SIGXFSZ, SIGSYS,  SIGVTALRM, SIGPROF};
struct sigaction previous_action[NSIG];
bool caught[NSIG];
void (*volatile fatal_step)() = nullptr;
unsigned generation = 0;

// Standard input's settings from before the door put it in raw mode for a caller who may be on
// it; a fatal signal puts them back, as the caller's line does when it closes.
struct StdinRestore {
    termios settings;
    volatile sig_atomic_t armed = 0;
};
StdinRestore stdin_restore;

volatile sig_atomic_t hung_up = 0;

// Writes what the terminal takes at once, never waiting for it: a terminal that nobody reads
// (or that is stopped) must not hold the door on its way out.
void write_without_waiting(int fd, const char* p, size_t left) {
    while (left > 0) {
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, 0) != 1 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Async-signal-safe: poll, write, tcsetattr, tcflush and the signal mask only. Job-control
// stops are blocked meanwhile, so a door that is no longer in the terminal's foreground group
// (or whose terminal changed hands) is not stopped by its own restore.
void put_back() {
    if (!saved.active) return;
    saved.active = 0;
    if (hung_up) return;
    without_job_stops([] {
        write_without_waiting(saved.out_fd, ConsoleRestoreBytes, sizeof ConsoleRestoreBytes - 1);
        // TCSANOW: waiting for the output to drain could wait for ever. Keys typed but not
        // read are thrown away rather than left for the shell.
        tcsetattr(saved.in_fd, TCSANOW, &saved.original);
        tcflush(saved.in_fd, TCIFLUSH);
    });
}

void on_hangup(int) {
    const int saved_errno = errno;
    hung_up = 1;
    signal_line_wake();
    errno = saved_errno;
}

void on_resize(int) {
    const int saved_errno = errno;
    signal_line_wake();
    errno = saved_errno;
}

void put_stdin_back() {
    if (!stdin_restore.armed) return;
    stdin_restore.armed = 0;
    without_job_stops([] { tcsetattr(STDIN_FILENO, TCSANOW, &stdin_restore.settings); });
}

void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    if (void (*step)() = fatal_step) step();
    put_back();
    put_stdin_back();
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
        if (caught[sig]) continue; // caught already, for the terminal or the fatal step
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) continue;
        // A signal the door was started with ignored (nohup) stays ignored.
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
        previous_action[sig] = old;
        caught[sig] = sigaction(sig, &sa, nullptr) == 0;
    }
}

// The handlers stay while a terminal is taken over, a fatal step is set or standard input is
// to be put back.
void release_fatal_signals() {
    if (saved.active || fatal_step || stdin_restore.armed) return;
    for (int sig : FatalSignals) {
        if (caught[sig]) sigaction(sig, &previous_action[sig], nullptr);
        caught[sig] = false;
    }
}

} // namespace

std::string console_start_bytes() {
    std::string start;
    for (int i = 0; i < 25; ++i) start += "\r\n";
    return start + "\x1b[H\x1b[2J";
}

bool Terminal::usable(int in_fd, int out_fd) {
    return isatty(in_fd) && isatty(out_fd) && in_foreground(in_fd);
}

Terminal::Terminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    if (saved.active) throw std::runtime_error("the terminal is already taken over");
    termios original;
    const bool known = in_fd == STDIN_FILENO && startup_settings(original);
    if (!known && !get_settings(in_fd, original))
        throw std::runtime_error(std::string("terminal settings: ") + std::strerror(errno));

    // A read gives what is there and never waits; the descriptor's own flags stay untouched,
    // since the shell that started the door shares them.
    const termios raw = console_raw(original);

    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(at_exit) == 0;

    saved.original = original;
    saved.raw = raw;
    saved.in_fd = in_fd;
    saved.out_fd = out_fd;
    saved.active = 1;
    catch_fatal_signals();
    if (!set_settings(in_fd, raw)) {
        const int e = errno;
        saved.active = 0;
        release_fatal_signals();
        throw std::runtime_error(std::string("terminal raw mode: ") + std::strerror(e));
    }
    // Keys typed before the door started are not the sysop's answers to anything.
    without_job_stops([in_fd] { return tcflush(in_fd, TCIFLUSH); });
    write_all(console_start_bytes());
}

Terminal::~Terminal() {
    restore();
}

bool Terminal::size(int& rows, int& cols) const {
    winsize ws{};
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    rows = ws.ws_row;
    cols = ws.ws_col;
    return true;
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
        set_settings(saved.in_fd, saved.original);
    });
}

void take_back_terminal() {
    with_fatal_signals_blocked([] {
        if (!saved.active) return;
        set_settings(saved.in_fd, saved.raw);
        without_job_stops([] { return tcflush(saved.in_fd, TCIFLUSH); });
        ++generation;
    });
}

void set_fatal_signal_step(void (*step)()) {
    with_fatal_signals_blocked([step] {
        fatal_step = step;
        if (step)
            catch_fatal_signals();
        else
            release_fatal_signals();
    });
}

void set_stdin_restore(const termios* settings) {
    with_fatal_signals_blocked([settings] {
        if (settings) {
            stdin_restore.settings = *settings;
            stdin_restore.armed = 1;
            catch_fatal_signals();
        } else {
            stdin_restore.armed = 0;
            release_fatal_signals();
        }
    });
}

unsigned terminal_generation() {
    return generation;
}

void catch_hangup() {
    line_wake_fd(); // made now: the handler must find it there
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_hangup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
}

bool terminal_hung_up() {
    return hung_up != 0;
}

void catch_resize() {
    line_wake_fd(); // made now: the handler must find it there
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    // A resize interrupts nothing else the door is doing.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

void Terminal::abandon() {
    gone_ = true;
    with_fatal_signals_blocked([] { saved.active = 0; });
    restore();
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
