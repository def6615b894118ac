// The local console's output device: what DOS direct console output does with an ANSI console
// driver loaded. A pure state machine over a ScreenModel: bytes go in one at a time, cells and
// the cursor change; it does no I/O.
#pragma once

#include "hw/machine/screen.h"

#include <cstddef>
#include <cstdint>

namespace hw {

class AnsiConsole {
public:
    explicit AnsiConsole(ScreenModel& screen) : screen_(screen) {}

    void put(uint8_t byte);
    void write(const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) put(bytes[i]);
    }
    // The attribute the next glyph is written in.
    uint8_t attribute() const;
    // Back to the state at power-on: attribute 7, no sequence under way, nothing saved.
    void reset();

private:
    ScreenModel& screen_;
    // Everything below is the driver's own state.
    enum class State { Ground, Escape, Csi } state_ = State::Ground;
    static constexpr int MaxParams = 16;
    static constexpr int MaxParamValue = 9999;
    int params_[MaxParams] = {}; // -1: left empty, the command's default applies
    int nparams_ = 0; // parameters begun so far (at most MaxParams + 1: the rest are dropped)
    bool private_marker_ = false; // private or intermediate bytes: swallowed, never acted on
    uint8_t fg_ = 7, bg_ = 0;     // PC colour numbers 0-7
    bool bold_ = false, blink_ = false, reverse_ = false, conceal_ = false;
    int saved_row_ = 0, saved_col_ = 0;

    void glyph(uint8_t g);
    void line_feed();
    void csi_final(uint8_t final);
    void sgr();
    int param(int i, int dflt) const;
};

} // namespace hw
