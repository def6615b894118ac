#include "hw/host/line/device_line.h"

#include "hw/host/tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace hw::host {

namespace {

struct RateSpeed {
    int32_t rate;
    speed_t speed;
};
constexpr RateSpeed Speeds[] = {
    {300, B300},     {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// The slave sides of pseudo-terminals: Unix 98 (/dev/pts/N, majors 136 to 143) and the old BSD
// kind (/dev/ttyp0, major 3).
bool is_pseudo_terminal(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

tcflag_t size_flag(int data_bits) {
    switch (data_bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

} // namespace

speed_t speed_for_rate(int32_t rate) {
    for (const RateSpeed& s : Speeds)
        if (s.rate == rate) return s.speed;
    return B0;
}

int32_t rate_for_speed(speed_t speed) {
    for (const RateSpeed& s : Speeds)
        if (s.speed == speed) return s.rate;
    return 0;
}

termios serial_settings(const termios& found, int32_t rate, int parity, int data_bits) {
    termios t = line_raw(found);
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= CREAD | CLOCAL | CRTSCTS | size_flag(data_bits) | (parity == 1 ? PARENB : 0);
    if (rate > 0) {
        cfsetispeed(&t, speed_for_rate(rate));
        cfsetospeed(&t, speed_for_rate(rate));
    }
    return t;
}

DeviceLine::~DeviceLine() {
    close();
}

bool DeviceLine::attach(int /*port*/, LineEnds& ends) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    // What is no terminal is no serial port: nothing answers there.
    if (!get_settings(fd_, saved_)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    pseudo_ = is_pseudo_terminal(fd_);
    int bits = 0;
    modem_lines_ = read_modem_lines(bits);
    // A port with modem lines keeps the BBS's rate and parity until COMPARAMS sets the door's.
    termios raw = line_raw(saved_);
    raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    if (modem_lines_) raw = serial_settings(saved_, 0, (saved_.c_cflag & PARENB) ? 1 : 0, 8);
    if (!set_settings(fd_, raw)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (modem_lines_) {
        const int up = TIOCM_DTR | TIOCM_RTS;
        ioctl(fd_, TIOCMBIS, &up);
    }
    // Until COMPARAMS sets the door's rate the line runs at the one the BBS left.
    rate_ = pseudo_ ? 0 : rate_for_speed(cfgetospeed(&raw));
    ends.in = ends.out = fd_;
    ends.in_terminal = ends.out_terminal = true;
    return true;
}

void DeviceLine::detach() {
    if (fd_ < 0) return;
    termios back = saved_;
    back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    set_settings(fd_, back);
    ::close(fd_);
    fd_ = -1;
}

bool DeviceLine::set_format(int32_t rate, int parity, int data_bits) {
    // A pseudo-terminal has neither a rate nor a format of its own (it keeps 8 bits without
    // parity and refuses others): nothing is set there.
    if (pseudo_) return answers();
    termios t;
    if (fd_ < 0 || !get_settings(fd_, t)) return false;
    // B0 would hang the line up: a rate without a speed of its own is refused instead.
    if (speed_for_rate(rate) == B0) return false;
    if (modem_lines_) {
        t = serial_settings(t, rate, parity, data_bits);
    } else {
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
        t.c_cflag |= size_flag(data_bits) | (parity == 1 ? PARENB : 0);
        cfsetispeed(&t, speed_for_rate(rate));
        cfsetospeed(&t, speed_for_rate(rate));
    }
    if (!set_settings(fd_, t)) return false;
    rate_ = rate;
    return true;
}

bool DeviceLine::answers() {
    termios t;
    return fd_ >= 0 && get_settings(fd_, t);
}

bool DeviceLine::read_modem_lines(int& bits) {
    return ioctl(fd_, TIOCMGET, &bits) == 0;
}

bool DeviceLine::modem_carrier() {
    if (!modem_lines_) return true;
    int bits = 0;
    if (!read_modem_lines(bits)) {
        if (errno != EIO) return true; // no answer about the lines is no hang-up by itself
        mark_gone();
        return false;
    }
    return (bits & TIOCM_CAR) != 0;
}

void DeviceLine::discard_output() {
    if (fd_ >= 0) without_job_stops([this] { return tcflush(fd_, TCOFLUSH); });
}

} // namespace hw::host
