// The local screen model drawn on the sysop's terminal, at most about 60 frames a second.
// Each frame is written as only the cells that changed since the last one. Headless: nothing
// is drawn, the model is kept all the same.
#pragma once

#include "hw/host/frame.h"
#include "hw/machine/services.h"

#include <cstdint>

namespace hw {

class HostConsole;

class HostDisplay : public Display {
public:
    // Frames closer together than this are put off until the next changed() or present().
    static constexpr int64_t MinFrameGapMs = 16;

    HostDisplay(HostConsole& console, const ScreenModel& model);
    void changed() override;
    // Also draws the first frame when the model has not changed since start-up.
    void present() override;

private:
    HostConsole& console_;
    const ScreenModel& model_;
    Frame last_;
    bool drawn_ = false;  // last_ is on the console's device
    unsigned generation_; // of the console when last_ was drawn
    bool dirty_ = false;
    int64_t last_frame_ms_ = 0;
    // Nothing of the model is on the device yet, or the device changed or was lent.
    bool stale() const;
    void draw();
};

} // namespace hw
