#include "hw/host/line/stdio_line.h"

#include "hw/host/tty.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hw::host {

StdioLine::~StdioLine() {
    close();
}

bool StdioLine::take(int shared, int access, bool socket, End& end) {
    end = End{};
    end.shared = shared;
    if (socket) {
        end.fd = fcntl(shared, F_DUPFD_CLOEXEC, 3);
        return end.fd >= 0;
    }
    struct stat st;
    if (fstat(shared, &st) != 0) return false;
    if (S_ISFIFO(st.st_mode) || isatty(shared)) {
        // A description of the line's own: its non-blocking flag is nobody else's business.
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", shared);
        end.fd = ::open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (end.fd >= 0) return true;
        end.fd = fcntl(shared, F_DUPFD_CLOEXEC, 3);
        if (end.fd < 0) return false;
        const int flags = fcntl(end.fd, F_GETFL);
        if (flags >= 0 && !(flags & O_NONBLOCK) && fcntl(end.fd, F_SETFL, flags | O_NONBLOCK) == 0)
            end.restore_flags = flags;
        return true;
    }
    // A regular file or a device such as /dev/null never makes a read or a write wait.
    end.fd = fcntl(shared, F_DUPFD_CLOEXEC, 3);
    return end.fd >= 0;
}

void StdioLine::give_back(End& end) {
    if (end.fd < 0) return;
    if (end.restore_flags >= 0) fcntl(end.fd, F_SETFL, end.restore_flags);
    ::close(end.fd);
    end = End{};
}

bool StdioLine::attach(int /*port*/, LineEnds& ends) {
    // A closed standard input or output: there is no line.
    struct stat in_st, out_st;
    if (fstat(STDIN_FILENO, &in_st) != 0 || fstat(STDOUT_FILENO, &out_st) != 0) return false;
    const bool in_socket = S_ISSOCK(in_st.st_mode);
    const bool out_socket = S_ISSOCK(out_st.st_mode);
    const bool in_terminal = isatty(STDIN_FILENO) != 0;
    // One pseudo-terminal or one socket on both: one descriptor serves both ways.
    one_descriptor_ = in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino &&
                      in_st.st_rdev == out_st.st_rdev &&
                      ((in_socket && out_socket) || (in_terminal && isatty(STDOUT_FILENO)));
    bool ok;
    if (one_descriptor_) {
        ok = take(STDIN_FILENO, O_RDWR, in_socket, in_);
        out_ = End{};
    } else {
        ok = take(STDIN_FILENO, O_RDONLY, in_socket, in_) &&
             take(STDOUT_FILENO, O_WRONLY, out_socket, out_);
    }
    if (!ok) {
        give_back(in_);
        give_back(out_);
        return false;
    }
    const int out_fd = one_descriptor_ ? in_.fd : out_.fd;

    terminal_ = isatty(in_.fd) ? in_.fd : isatty(out_fd) ? out_fd : -1;
    // Standard input's settings as the door found them, before its start made them raw, are
    // the ones to give back (the door's end gives them back too); another terminal's are its
    // present ones.
    const bool startup_known = terminal_ == in_.fd && startup_settings(saved_);
    if (terminal_ >= 0 && (startup_known || get_settings(terminal_, saved_))) {
        termios raw = line_raw(saved_);
        raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        set_settings(terminal_, raw);
    } else {
        terminal_ = -1;
    }
    ends.in = in_.fd;
    ends.out = out_fd;
    ends.in_socket = in_socket;
    ends.out_socket = out_socket;
    ends.in_terminal = isatty(in_.fd) != 0;
    ends.out_terminal = isatty(out_fd) != 0;
    return true;
}

void StdioLine::detach() {
    if (terminal_ >= 0) {
        termios back = saved_;
        back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        set_settings(terminal_, back);
        terminal_ = -1;
    }
    give_back(in_);
    give_back(out_);
}

bool StdioLine::answers() {
    if (in_.fd < 0) return false;
    termios t;
    return terminal_ < 0 || get_settings(terminal_, t);
}

void StdioLine::discard_output() {
    if (terminal_ >= 0) without_job_stops([this] { return tcflush(terminal_, TCOFLUSH); });
}

} // namespace hw::host
