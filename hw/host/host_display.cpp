#include "hw/host/host_display.h"

#include "hw/host/host_clock.h"
#include "hw/host/host_console.h"

namespace hw {

HostDisplay::HostDisplay(HostConsole& console, const ScreenModel& model)
    : console_(console), model_(model), generation_(console.generation()) {}

bool HostDisplay::stale() const {
    return !drawn_ || generation_ != console_.generation();
}

void HostDisplay::changed() {
    dirty_ = true;
    if (!console_.device()) return;
    if (stale() || host::monotonic_ms() - last_frame_ms_ >= MinFrameGapMs) draw();
}

void HostDisplay::present() {
    if (console_.device() && (dirty_ || stale())) draw();
}

void HostDisplay::draw() {
    host::ConsoleDevice* device = console_.device();
    if (!device) return;
    dirty_ = false;
    if (stale()) drawn_ = false;
    generation_ = console_.generation();
    Frame next = capture_frame(model_);
    if (drawn_ && next == last_) return;
    std::string bytes;
    // A whole frame also blanks whatever is below the door's 25 rows (a lent terminal's
    // output). The model has one cursor shape when shown: the PC's underline.
    if (!drawn_) bytes = "\x1b[2J\x1b[4 q";
    bytes += diff_frames(drawn_ ? &last_ : nullptr, next);
    last_frame_ms_ = host::monotonic_ms();
    if (!device->write_all(bytes)) {
        console_.device_failed();
        return;
    }
    last_ = next;
    drawn_ = true;
}

} // namespace hw
