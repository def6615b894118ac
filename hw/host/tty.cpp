#include "hw/host/tty.h"

#include <cerrno>
#include <unistd.h>

namespace hw::host {

namespace {
termios startup;
bool startup_known = false;
} // namespace

bool get_settings(int fd, termios& out) {
    return without_job_stops([&] { return tcgetattr(fd, &out) == 0; });
}

bool set_settings(int fd, const termios& settings, int when) {
    return without_job_stops([&] {
        for (;;) {
            if (tcsetattr(fd, when, &settings) == 0) return true;
            if (errno != EINTR) return false;
        }
    });
}

void capture_startup_settings() {
    if (startup_known) return;
    startup_known = isatty(STDIN_FILENO) && get_settings(STDIN_FILENO, startup);
}

bool startup_settings(termios& out) {
    if (!startup_known) return false;
    out = startup;
    return true;
}

termios line_raw(const termios& from) {
    termios raw = from;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    raw.c_cflag |= CS8 | CREAD;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    return raw;
}

termios console_raw(const termios& from) {
    termios raw = from;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    return raw;
}

bool in_foreground(int fd) {
    const pid_t group = tcgetpgrp(fd);
    return group > 0 && group == getpgrp();
}

} // namespace hw::host
