#include "hw/host/host_waiter.h"

#include "hw/host/host_clock.h"
#include "hw/host/host_console.h"
#include "hw/host/host_keyboard.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace hw {

namespace host {

int line_wake_fd() {
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

void signal_line_wake() {
    const uint64_t one = 1;
    // A full counter still leaves the descriptor readable; nothing is lost by a failed write.
    [[maybe_unused]] ssize_t n = ::write(line_wake_fd(), &one, sizeof one);
}

} // namespace host

namespace {
// The longest wait while a console needs tending.
constexpr int TendingWaitMs = 250;

void drain_wake() {
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(host::line_wake_fd(), &count, sizeof count);
}
} // namespace

HostWaiter::HostWaiter(HostKeyboard& keyboard, Display& display, Line& line, HostConsole* console)
    : keyboard_(keyboard), display_(display), line_(line), console_(console) {}

void HostWaiter::wait_input(int ms) {
    line_.flush();
    // The keyboard first: reading it may take a console's new size, which the frame presented
    // next must already have, since the door may now sleep long.
    const bool key_waiting = keyboard_.peek() != 0;
    display_.present();
    if (key_waiting) return;
    int timeout = std::max(ms, 0);
    if (const std::optional<int64_t> due = keyboard_.deadline()) {
        const int64_t left = std::max<int64_t>(*due - host::monotonic_ms(), 0);
        timeout = static_cast<int>(std::min<int64_t>(timeout, left));
    }
    // Connections waiting for their request and output waiting for a console have times of
    // their own (HostConsole::polled tends them): the wait looks again soon.
    if (console_ && console_->needs_tending()) timeout = std::min(timeout, TendingWaitMs);

    pollfd fds[3 + host::ConsoleListener::MaxWakeFds];
    nfds_t n = 0;
    const int wake = host::line_wake_fd();
    if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
    // The caller's socket itself: a key read here reaches the door without the receiver's
    // hand-over.
    const int line_fd = line_.wait_fd();
    if (line_fd >= 0) fds[n++] = {line_fd, POLLIN | POLLRDHUP, 0};
    const int key_fd = keyboard_.fd();
    if (key_fd >= 0) fds[n++] = {key_fd, POLLIN, 0};
    const nfds_t console_from = n;
    if (console_) n += console_->wake_fds(fds + n, host::ConsoleListener::MaxWakeFds);
    if (n == 0) {
        sleep(timeout);
        return;
    }
    // EINTR ends the wait early, which the door takes as "look at the input".
    const int ready = poll(fds, n, timeout);
    if (ready <= 0) {
        if (console_) console_->polled(host::monotonic_ms(), false);
        return;
    }
    bool console_ready = false;
    for (nfds_t i = 0; i < n; ++i) {
        if (i >= console_from) {
            console_ready = console_ready || fds[i].revents != 0;
            continue;
        }
        if (fds[i].fd == wake && fds[i].revents) drain_wake();
        if (fds[i].fd == line_fd && fds[i].revents) line_.receive_now(fds[i].revents);
        if (fds[i].fd == key_fd && (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)))
            keyboard_.hang_up();
    }
    // A console that connects is answered, and attached, at once: the next wait draws its
    // first frame.
    if (console_) console_->polled(host::monotonic_ms(), console_ready);
}

void HostWaiter::sleep(int ms) {
    line_.flush();
    display_.present();
    if (ms <= 0) return;
    if (!console_) {
        timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        return;
    }
    // The console socket is served while the door sleeps (the error exit's five seconds, the
    // pause before the goodbye), so a console that comes then is answered and shown the
    // screen instead of finding a live session that does not answer.
    const int64_t until = host::monotonic_ms() + ms;
    for (int64_t left = ms; left > 0; left = until - host::monotonic_ms()) {
        pollfd fds[host::ConsoleListener::MaxWakeFds];
        const nfds_t n = console_->wake_fds(fds, host::ConsoleListener::MaxWakeFds);
        const int ready = poll(n > 0 ? fds : nullptr, n, static_cast<int>(left));
        console_->polled(host::monotonic_ms(), ready > 0);
        display_.present();
    }
}

} // namespace hw
