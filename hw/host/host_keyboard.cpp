#include "hw/host/host_keyboard.h"

#include "hw/host/host_clock.h"
#include "hw/host/terminal.h"

#include <cerrno>
#include <unistd.h>

namespace hw {

namespace {
// The terminal is read only while fewer words than this wait, so a long paste stays in the
// kernel's buffer instead of piling up here.
constexpr size_t ReadAheadWords = 16;
} // namespace

HostKeyboard::HostKeyboard(host::Terminal* terminal) : fd_(terminal ? terminal->in_fd() : -1) {}

void HostKeyboard::pump() {
    const int64_t now = host::monotonic_ms();
    decoder_.tick(now);
    // While output runs the door looks for keys at every line; the terminal is read at most
    // once a millisecond, which no typist notices, instead of once a line.
    if (now == last_read_ms_) return;
    last_read_ms_ = now;
    while (fd_ >= 0 && decoder_.waiting() < ReadAheadWords) {
        uint8_t buf[64];
        // The terminal is in raw mode with VMIN 0: the read never waits.
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            decoder_.feed(buf, static_cast<size_t>(n), now);
            if (static_cast<size_t>(n) < sizeof buf) break;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fd_ = -1; // EIO after a hang-up, EBADF: there are no more keys
        } else {
            break;
        }
    }
}

void HostKeyboard::hang_up() {
    pump();
    fd_ = -1;
}

uint16_t HostKeyboard::peek() {
    pump();
    uint16_t w = 0;
    return decoder_.peek(w) ? w : 0;
}

uint16_t HostKeyboard::take() {
    pump();
    uint16_t w = 0;
    return decoder_.pop(w) ? w : 0;
}

} // namespace hw
