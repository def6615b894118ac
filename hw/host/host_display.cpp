#include "hw/host/host_display.h"

#include "hw/host/host_clock.h"
#include "hw/host/host_console.h"

#include <algorithm>

namespace hw {

namespace {

// The device's size; one that cannot tell it is taken to hold the screen.
void device_size(const host::ConsoleDevice& device, int& rows, int& cols) {
    if (!device.size(rows, cols)) rows = ScreenRows, cols = ScreenCols;
}

} // namespace

HostDisplay::HostDisplay(HostConsole& console, const ScreenModel& model)
    : console_(console), model_(model), generation_(console.generation()) {}

std::string HostDisplay::too_small_notice(int rows, int cols) {
    // Attributes off, no cursor, an empty screen and the one line.
    return "\x1b[0m\x1b[?25l\x1b[H\x1b[2JScrawlix needs a terminal of " +
           std::to_string(ScreenCols) + "x" + std::to_string(ScreenRows) + "; this one is " +
           std::to_string(cols) + "x" + std::to_string(rows);
}

bool HostDisplay::stale() const {
    return generation_ != console_.generation() || (!drawn_ && !notice_);
}

bool HostDisplay::resized(const host::ConsoleDevice& device) const {
    int rows = 0, cols = 0;
    device_size(device, rows, cols);
    return rows != rows_ || cols != cols_;
}

void HostDisplay::changed() {
    dirty_ = true;
    if (!console_.device()) return;
    if (stale() || host::monotonic_ms() - last_frame_ms_ >= MinFrameGapMs) draw();
}

void HostDisplay::present() {
    host::ConsoleDevice* device = console_.device();
    if (device && (dirty_ || stale() || resized(*device))) draw();
}

int HostDisplay::frame_due_in() {
    if (!dirty_ || !console_.device()) return -1;
    const int64_t left = last_frame_ms_ + MinFrameGapMs - host::monotonic_ms();
    return static_cast<int>(std::clamp<int64_t>(left, 0, MinFrameGapMs));
}

void HostDisplay::draw() {
    host::ConsoleDevice* device = console_.device();
    if (!device) return;
    dirty_ = false;
    int rows = 0, cols = 0;
    device_size(*device, rows, cols);
    if (generation_ != console_.generation() || rows != rows_ || cols != cols_) {
        // Whatever was on the device is gone or out of place: everything is drawn anew.
        drawn_ = false;
        notice_ = false;
    }
    generation_ = console_.generation();
    rows_ = rows;
    cols_ = cols;

    std::string bytes;
    Frame next;
    if (rows < ScreenRows || cols < ScreenCols) {
        if (notice_) return;
        bytes = too_small_notice(rows, cols);
    } else {
        next = capture_frame(model_);
        if (drawn_ && next == last_) return;
        // A whole frame also blanks whatever is outside the door's 80x25 cells (a lent
        // terminal's output, a larger terminal's margins). The model has one cursor shape
        // when shown: the PC's underline.
        if (!drawn_) bytes = "\x1b[0m\x1b[2J\x1b[4 q";
        bytes += diff_frames(drawn_ ? &last_ : nullptr, next);
    }
    last_frame_ms_ = host::monotonic_ms();
    if (!device->write_all(bytes)) {
        console_.device_failed();
        return;
    }
    if (rows < ScreenRows || cols < ScreenCols) {
        notice_ = true;
    } else {
        last_ = next;
        drawn_ = true;
    }
}

} // namespace hw
