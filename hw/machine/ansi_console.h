// The local console's output device: what DOS direct console output does with an ANSI console
// driver loaded. A pure state machine over a screen: bytes go in, cells and the cursor change;
// it does no I/O.
//
// put() takes one byte and is the driver's definition. write() and write_above() give the same
// screen as put() of every byte in turn; they write runs of plain glyphs straight into the
// cells, a row at a time, which is where a wall's bytes spend most of their time.
//
// The driver is one, its screen one of two: the door's ScreenModel (AnsiConsole), whose last
// row scrolls and whose clear screen clears the output window, and a TallScreen
// (tall_screen.h), which grows downward instead of scrolling, for the wall as one picture.
#pragma once

#include "hw/machine/screen.h"

#include <cstddef>
#include <cstdint>

namespace hw {

class TallScreen;

template <class Screen>
class AnsiDriver {
public:
    explicit AnsiDriver(Screen& screen) : screen_(screen) {}

    void put(uint8_t byte);
    void write(const uint8_t* bytes, size_t n);
    // Takes bytes as put() does, one after another, and stops after the first one that leaves
    // the cursor on row `stop_row` (from 0) or below it. Gives how many bytes it took: all of
    // them, or at least one when n is not 0.
    size_t write_above(const uint8_t* bytes, size_t n, int stop_row);
    // The attribute the next glyph is written in.
    uint8_t attribute() const { return attr_; }
    // Back to the state at power-on: attribute 7, no sequence under way, nothing saved.
    void reset();

private:
    Screen& screen_;
    // Everything below is the driver's own state.
    enum class State { Ground, Escape, Csi } state_ = State::Ground;
    static constexpr int MaxParams = 16;
    static constexpr int MaxParamValue = 9999;
    // Only the first nparams_ (at most MaxParams) hold a value; -1: left empty, the
    // command's default applies.
    int params_[MaxParams] = {};
    int nparams_ = 0; // parameters begun so far (at most MaxParams + 1: the rest are dropped)
    bool private_marker_ = false; // private or intermediate bytes: swallowed, never acted on
    uint8_t fg_ = 7, bg_ = 0;     // PC colour numbers 0-7
    bool bold_ = false, blink_ = false, reverse_ = false, conceal_ = false;
    uint8_t attr_ = BlankAttr; // what the colours above give, kept as they change
    int saved_row_ = 0, saved_col_ = 0;

    // Colour changes, remembered: a picture sends the same few "ESC[...m" again and again, so
    // what one did to the colours before is done again without taking it apart. Each slot
    // holds a sequence's bytes after "ESC[" up to its 'm', the colours before and after.
    struct SgrMemo {
        uint64_t key[2] = {};           // the bytes, zero beyond `len`
        uint8_t len = 0;                // 0: the slot is empty
        uint16_t before = 0, after = 0; // colours() before (or AnyColours) and after
        uint8_t attr = 0;               // the attribute after
    };
    static constexpr size_t SgrMemoSlots = 128;
    static constexpr uint16_t AnyColours = 0xFFFF; // no colours() gives it
    SgrMemo sgr_memo_[SgrMemoSlots];

    uint16_t colours() const;
    // The colours of a colours() and the attribute they give.
    void set_colours(uint16_t packed, uint8_t attr);
    size_t remembered_sgr(const uint8_t* bytes, size_t n);

    void step(uint8_t byte);
    size_t glyph_run(const uint8_t* bytes, size_t n, int stop_row);
    void glyph(uint8_t g);
    void line_feed();
    void begin_sequence();
    size_t csi_params(const uint8_t* bytes, size_t n);
    void csi_final(uint8_t final);
    void sgr();
    void update_attribute();
    int param(int i, int dflt) const;
};

extern template class AnsiDriver<ScreenModel>;
extern template class AnsiDriver<TallScreen>;

// The door's local console.
class AnsiConsole : public AnsiDriver<ScreenModel> {
public:
    using AnsiDriver::AnsiDriver;
};

} // namespace hw
