// The local screen model drawn on the sysop's console device, at most about 60 frames a second.
// Each frame is written as only the cells that changed since the last one; the whole frame is
// drawn again whenever the device changed, was lent, or changed its size. A device smaller
// than 80x25 shows one line that says so instead, and the whole screen again as soon as it is
// large enough; the model is never affected. Headless: nothing is drawn, the model is kept all
// the same.
#pragma once

#include "hw/host/frame.h"
#include "scrawlix/machine/services.h"

#include <cstdint>
#include <string>

namespace hw {

class HostConsole;

namespace host {
class ConsoleDevice;
}

class HostDisplay : public Display {
public:
    // Frames closer together than this are put off until the next changed() or present().
    static constexpr int64_t MinFrameGapMs = 16;

    HostDisplay(HostConsole& console, const ScreenModel& model);
    void changed() override;
    // Also draws the first frame when the model has not changed since start-up, and the whole
    // frame when the device's size changed.
    void present() override;
    // Milliseconds until a frame that the pacing put off may be drawn with present() (0: now);
    // -1 when none is owed.
    int frame_due_in();

    // What a device of rows by cols cells, too small for the screen, shows instead.
    static std::string too_small_notice(int rows, int cols);

private:
    HostConsole& console_;
    const ScreenModel& model_;
    Frame last_;
    bool drawn_ = false;      // last_ is on the console's device
    bool notice_ = false;     // the too-small notice is on the device, for rows_ by cols_
    unsigned generation_;     // of the console when last drawn on
    int rows_ = 0, cols_ = 0; // the device's size when last drawn on
    bool dirty_ = false;
    int64_t last_frame_ms_ = 0;
    // Nothing of the model is on the device yet, or the device changed or was lent.
    bool stale() const;
    bool resized(const host::ConsoleDevice& device) const;
    void draw();
};

} // namespace hw
