#include "hw/host/host_display.h"

#include "hw/host/host_clock.h"
#include "hw/host/terminal.h"

namespace hw {

HostDisplay::HostDisplay(host::Terminal* terminal, const ScreenModel& model)
    : terminal_(terminal), model_(model), generation_(host::terminal_generation()) {}

bool HostDisplay::stale() const {
    return !drawn_ || generation_ != host::terminal_generation();
}

void HostDisplay::changed() {
    if (!terminal_) return;
    dirty_ = true;
    if (stale() || host::monotonic_ms() - last_frame_ms_ >= MinFrameGapMs) draw();
}

void HostDisplay::present() {
    if (terminal_ && (dirty_ || stale())) draw();
}

void HostDisplay::draw() {
    dirty_ = false;
    if (terminal_->gone()) return;
    if (stale()) drawn_ = false;
    generation_ = host::terminal_generation();
    Frame next = capture_frame(model_);
    if (drawn_ && next == last_) return;
    std::string bytes;
    // A whole frame also blanks whatever is below the door's 25 rows (a lent terminal's
    // output). The model has one cursor shape when shown: the PC's underline.
    if (!drawn_) bytes = "\x1b[2J\x1b[4 q";
    bytes += diff_frames(drawn_ ? &last_ : nullptr, next);
    last_frame_ms_ = host::monotonic_ms();
    if (!terminal_->write_all(bytes)) return;
    last_ = next;
    drawn_ = true;
}

} // namespace hw
