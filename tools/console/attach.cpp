#include "tools/console/attach.h"

#include "tools/console/door_connection.h"
#include "tools/console/messages.h"

#include "hw/host/console/console_protocol.h"
#include "hw/host/console/console_socket.h"
#include "hw/host/terminal.h"
#include "hw/host/tty.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace console_tool {

namespace {

namespace proto = hw::host::console;

// Key bytes waiting for the door beyond this: the terminal is not read until it takes them.
constexpr size_t MaxKeysQueued = 4096;
constexpr int AnswerTimeoutMs = 5000;
// How long the keys typed before the detach key may take to reach the door.
constexpr int LastKeysTimeoutMs = 1000;

int signal_pipe[2] = {-1, -1};

void on_signal(int sig) {
    const int saved_errno = errno;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
    errno = saved_errno;
}

// SIGWINCH alone before the session (until then the other signals end the tool as usual),
// all of them once it runs.
void catch_signals(std::initializer_list<int> signals) {
    if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : signals) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// This terminal in raw mode while attached, and as it was afterwards.
class RawTerminal {
public:
    bool enter() {
        if (tcgetattr(STDIN_FILENO, &original_) != 0) return false;
        // As the door's own terminal, but a read here waits for a byte.
        termios raw = hw::host::console_raw(original_);
        raw.c_cc[VMIN] = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
        active_ = true;
        // The first frame draws on an empty screen, as on the door's own terminal.
        const std::string start = hw::host::console_start_bytes();
        write_all(STDOUT_FILENO, start.data(), start.size());
        return true;
    }
    // `terminal_there`: false once the terminal has gone away, when there is nothing to put back.
    void leave(bool terminal_there) {
        if (!active_) return;
        active_ = false;
        if (!terminal_there) return;
        write_all(STDOUT_FILENO, proto::ModeResetBytes, sizeof proto::ModeResetBytes - 1);
        write_all(STDOUT_FILENO, hw::host::ConsoleRestoreBytes,
                  sizeof hw::host::ConsoleRestoreBytes - 1);
        tcsetattr(STDIN_FILENO, TCSANOW, &original_);
        tcflush(STDIN_FILENO, TCIFLUSH);
    }

private:
    termios original_{};
    bool active_ = false;
};

std::string own_size_report() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {};
    return proto::size_report(ws.ws_row, ws.ws_col);
}

enum class End { Detached, DoorClosed, TerminalGone, Signal, Failed };

// The attached session: frames to this terminal, this terminal's bytes to the door.
// `filter` keeps the door's end notice, if one came.
End run(int sock, const std::string& first_frame_bytes, proto::FrameFilter& filter) {
    std::string shown;
    filter.feed(reinterpret_cast<const uint8_t*>(first_frame_bytes.data()),
                first_frame_bytes.size(), shown);
    if (!write_all(STDOUT_FILENO, shown.data(), shown.size())) return End::TerminalGone;

    std::string keys;   // for the door, not yet sent
    std::string report; // the terminal's new size, sent on its own, in one piece
    for (;;) {
        // A size report goes in one send once the keys before it are out: the door takes a
        // report that arrives in pieces for typed keys.
        if (keys.empty() && !report.empty()) {
            const ssize_t n = send(sock, report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(report.size()))
                report.clear();
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return End::DoorClosed;
        }
        while (!keys.empty()) {
            const ssize_t n = send(sock, keys.data(), keys.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                keys.erase(0, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                return End::DoorClosed;
            }
        }

        pollfd fds[3];
        fds[0] = {sock, static_cast<short>(POLLIN | (keys.empty() && report.empty() ? 0 : POLLOUT)),
                  0};
        fds[1] = {STDIN_FILENO, static_cast<short>(keys.size() < MaxKeysQueued ? POLLIN : 0), 0};
        fds[2] = {signal_pipe[0], POLLIN, 0};
        const nfds_t count = signal_pipe[0] >= 0 ? 3 : 2;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return End::Failed;
        }

        if (count == 3 && (fds[2].revents & POLLIN)) {
            char sig = 0;
            while (read(signal_pipe[0], &sig, 1) == 1) {
                if (sig == SIGWINCH)
                    report = own_size_report();
                else
                    return End::Signal;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[16384];
            const ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return End::DoorClosed;
            if (n > 0) {
                shown.clear();
                filter.feed(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n), shown);
                if (!write_all(STDOUT_FILENO, shown.data(), shown.size())) return End::TerminalGone;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[1024];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return End::TerminalGone;
            if (n > 0) {
                const void* key = std::memchr(buf, proto::DetachKey, static_cast<size_t>(n));
                const size_t before = key ? static_cast<size_t>(static_cast<const char*>(key) - buf)
                                          : static_cast<size_t>(n);
                keys.append(buf, before);
                if (key) {
                    // What was typed before the detach key still reaches the door.
                    if (!keys.empty())
                        send_within(sock, keys,
                                    std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(LastKeysTimeoutMs));
                    return End::Detached;
                }
            }
        }
    }
}

} // namespace

int attach(const std::string& door_dir) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        fail("the console needs a terminal on standard input and output");
        return 1;
    }
    // The connect and the answer share one deadline.
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
    const DoorConnection door = reach_door(door_dir, deadline);
    if (!door.refusal.empty()) {
        fail("not attached: " + door.refusal);
        return 1;
    }
    if (door.fd < 0) {
        fail(connect_failure(door_dir, door.error));
        return 1;
    }
    const int sock = door.fd;
    std::string line, rest;
    // Caught from before the size is first taken: a resize between the two is a size report
    // at the start of the session, not a SIGWINCH lost for good.
    catch_signals({SIGWINCH});
    // The size goes with the request, so the first frame already fits this terminal. A door
    // that refuses answers at once and closes, maybe before the request is sent; its answer is
    // read all the same.
    send_within(sock, proto::AttachRequest + own_size_report(), deadline);
    if (!proto::read_line(sock, ms_left(deadline), line, rest)) {
        close(sock);
        fail(does_not_answer(door_dir));
        return 1;
    }
    const proto::Answer answer = proto::parse_answer(line);
    if (answer.kind != proto::Answer::Attached) {
        close(sock);
        fail(answer_failure(door_dir, answer));
        return 1;
    }

    catch_signals({SIGTERM, SIGHUP, SIGINT, SIGQUIT});
    RawTerminal terminal;
    if (!terminal.enter()) {
        close(sock);
        fail("this terminal's settings cannot be changed");
        return 1;
    }
    proto::FrameFilter filter;
    const End end = run(sock, rest, filter);
    terminal.leave(end != End::TerminalGone);
    close(sock);
    switch (end) {
    case End::Detached:
        note("detached; the session in " + door_dir + " goes on");
        return 0;
    case End::DoorClosed:
        // The door says why it ended the session; a door that was killed, or that let go of a
        // console that did not keep up, says nothing.
        if (filter.session_ended())
            note("the session in " + door_dir + " has ended: " + filter.end_reason());
        else
            note("the door in " + door_dir +
                 " closed the connection (the session ended, or this "
                 "console did not keep up with it)");
        return 0;
    case End::TerminalGone:
        return 0;
    case End::Signal:
        note("detached by a signal; the session in " + door_dir + " goes on");
        return 0;
    case End::Failed:
        break;
    }
    fail("the connection to the door failed");
    return 1;
}

} // namespace console_tool
