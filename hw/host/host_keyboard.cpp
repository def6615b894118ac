#include "hw/host/host_keyboard.h"

#include "hw/host/host_clock.h"
#include "hw/host/host_console.h"

namespace hw {

namespace {
// The terminal is read only while fewer words than this wait, so a long paste stays in the
// kernel's buffer instead of piling up here.
constexpr size_t ReadAheadWords = 16;
} // namespace

HostKeyboard::HostKeyboard(HostConsole& console)
    : console_(console), generation_(console.generation()) {}

int HostKeyboard::fd() {
    host::ConsoleDevice* device = console_.device();
    return device ? device->in_fd() : -1;
}

void HostKeyboard::pump() {
    const int64_t now = host::monotonic_ms();
    // A console that attaches is noticed here too while output runs (at most every few ms).
    console_.tend(now);
    if (generation_ != console_.generation()) {
        // Another device, or the terminal back from another program: a sequence half read
        // from before is no key.
        generation_ = console_.generation();
        decoder_ = host::KeyDecoder{};
    }
    decoder_.tick(now);
    // While output runs the door looks for keys at every line; the terminal is read at most
    // once a millisecond, which no typist notices, instead of once a line.
    if (now == last_read_ms_) return;
    last_read_ms_ = now;
    host::ConsoleDevice* device = console_.device();
    while (device && decoder_.waiting() < ReadAheadWords) {
        uint8_t buf[64];
        // Never waits: the terminal is in raw mode with VMIN 0, an attached console's socket
        // is non-blocking.
        const long n = device->read_keys(buf, sizeof buf);
        if (n > 0) {
            decoder_.feed(buf, static_cast<size_t>(n), now);
            if (static_cast<size_t>(n) < sizeof buf) break;
        } else if (n < 0) {
            console_.device_failed(); // there are no more keys
            break;
        } else {
            break;
        }
    }
}

void HostKeyboard::hang_up() {
    const unsigned generation = console_.generation();
    last_read_ms_ = -1; // read what is left now
    pump();
    // Unless the device is gone already (another may have attached meanwhile).
    if (console_.generation() == generation) console_.device_failed();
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
