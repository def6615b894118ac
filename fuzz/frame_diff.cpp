// The frame differ (hw/host/frame) against libvterm, a terminal emulator of its own: frames
// made from the input, drawn one after another the way the renderer draws them.
//
// Input: a list of 6-byte steps [which row col glyph attr count] that paint two screens A
// and B (which & 3: 1 A, 2 B, else both):
//   which & 4 clear   count cells from (row % 25, col % 80) on, in reading order, get the glyph
//                     and the attribute (the glyph counting up along the run when which & 8)
//   which & 4 set     the cursor goes to row (int8) row, column (int8) col, and the cursor
//                     shape becomes attr * 256 + glyph
// A and B are the screen models' frames (capture_frame), cursor clamped onto the screen.
//
// Checked: on a fresh 80x25 terminal the whole draw of A, then the difference from A to B,
// then from B back to A leave exactly that frame on the terminal after each: every cell's
// character (one column wide), its 16-colour foreground and background and blink, nothing
// else set, the cursor's place and whether it shows. The difference of a frame from itself is
// no bytes at all.
#include "hw/host/frame.h"
#include "hw/machine/screen.h"

#include "support/fuzz_support.h"

#include <vterm.h>

#include <cstdint>
#include <string>

namespace {

using hw::Frame;
using hw::ScreenCols;
using hw::ScreenRows;

constexpr int PcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class Terminal {
public:
    Terminal() : vt_(vterm_new(ScreenRows, ScreenCols)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        static const VTermScreenCallbacks callbacks = [] {
            VTermScreenCallbacks c{};
            c.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
                if (prop == VTERM_PROP_CURSORVISIBLE)
                    static_cast<Terminal*>(user)->cursor_visible_ = val->boolean != 0;
                return 1;
            };
            return c;
        }();
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_reset(screen_, 1);
    }
    ~Terminal() { vterm_free(vt_); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void write(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

    // Where the terminal's screen differs from the frame; empty when it shows the frame.
    std::string differences(const Frame& f) const {
        for (int r = 0; r < ScreenRows; ++r) {
            for (int c = 0; c < ScreenCols; ++c) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
                const hw::Cell want = f.cells[r][c];
                auto at = [&] {
                    return "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1) +
                           " (glyph " + std::to_string(want.glyph) + " attribute " +
                           std::to_string(want.attr) + "): ";
                };
                const char32_t ch = cell.chars[0] == 0 ? U' ' : cell.chars[0];
                if (ch != hw::cp437_to_unicode(want.glyph) || cell.chars[1] != 0)
                    return at() + "the terminal shows U+" + std::to_string(ch);
                if (cell.width != 1) return at() + "width " + std::to_string(cell.width);
                const int fg = (want.attr & 0x08 ? 8 : 0) + PcToAnsi[want.attr & 7];
                const int bg = PcToAnsi[want.attr >> 4 & 7];
                if (!VTERM_COLOR_IS_INDEXED(&cell.fg) || cell.fg.indexed.idx != fg)
                    return at() + "foreground is not colour " + std::to_string(fg);
                if (!VTERM_COLOR_IS_INDEXED(&cell.bg) || cell.bg.indexed.idx != bg)
                    return at() + "background is not colour " + std::to_string(bg);
                if (cell.attrs.blink != ((want.attr & 0x80) != 0)) return at() + "blink differs";
                if (cell.attrs.bold || cell.attrs.underline || cell.attrs.italic ||
                    cell.attrs.reverse || cell.attrs.strike || cell.attrs.font)
                    return at() + "an attribute the frame does not have";
            }
        }
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        if (pos.row != f.row || pos.col != f.col)
            return "cursor at row " + std::to_string(pos.row + 1) + " column " +
                   std::to_string(pos.col + 1) + ", the frame's at row " +
                   std::to_string(f.row + 1) + " column " + std::to_string(f.col + 1);
        if (cursor_visible_ != f.cursor_visible) return "the cursor's visibility differs";
        return {};
    }

private:
    VTerm* vt_;
    VTermScreen* screen_;
    bool cursor_visible_ = true;
};

void paint(hw::ScreenModel& s, const uint8_t* step) {
    const uint8_t which = step[0];
    if (which & 4) {
        s.row = static_cast<int8_t>(step[1]);
        s.col = static_cast<int8_t>(step[2]);
        s.cursor_shape = static_cast<uint16_t>(step[4] << 8 | step[3]);
        return;
    }
    int at = (step[1] % ScreenRows) * ScreenCols + step[2] % ScreenCols;
    uint8_t glyph = step[3];
    for (int n = 0; n < step[5] && at < ScreenRows * ScreenCols; ++n, ++at) {
        s.cells[at / ScreenCols][at % ScreenCols] = hw::Cell{glyph, step[4]};
        if (which & 8) ++glyph;
    }
}

void draw(Terminal& t, const Frame* from, const Frame& to, const char* what) {
    t.write(hw::diff_frames(from, to));
    const std::string wrong = t.differences(to);
    FUZZ_REQUIRE(wrong.empty(), std::string(what) + ": " + wrong);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hw::ScreenModel a, b;
    for (size_t i = 0; i + 6 <= size; i += 6) {
        const int which = data[i] & 3;
        if (which != 2) paint(a, data + i);
        if (which != 1) paint(b, data + i);
    }
    const Frame fa = hw::capture_frame(a), fb = hw::capture_frame(b);

    Terminal t;
    draw(t, nullptr, fa, "the whole draw of A");
    draw(t, &fa, fb, "A to B");
    draw(t, &fb, fa, "B back to A");
    FUZZ_REQUIRE(hw::diff_frames(&fa, fa).empty(), "a frame differs from itself");
    FUZZ_REQUIRE(hw::diff_frames(&fb, fb).empty(), "a frame differs from itself");
    return 0;
}
