#include "scrawlix/machine/localcon.h"

#include "hw/machine/ansi_console.h"
#include "scrawlix/machine/serial.h"
#include "scrawlix/machine/services.h"

namespace hw {
namespace {
const int16_t* local_mode_flag = nullptr;

void shown() {
    if (Display* d = machine().display) d->changed();
}
} // namespace

void bios_scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) {
    screen().scroll_up(top, left, bottom, right, lines, attr);
    shown();
}

void localcon_reset() {
    local_mode_flag = nullptr;
}
} // namespace hw

using hw::screen;

void SETLOCALPTR(const int16_t* local_mode) {
    hw::local_mode_flag = local_mode;
}

void SCROLLWIN() {
    screen().scroll_up(0, 0, 22, 79, 1, hw::BlankAttr);
    screen().set_cursor(22, 0);
}

void LOCALWRITE(const std::string& text) {
    if (!text.empty()) {
        hw::ScreenModel& s = screen();
        hw::AnsiConsole& con = hw::console();
        // The window rule: whenever the cursor has reached the status rows the window scrolls
        // first, so nothing written here ever lands on rows 24 and 25. The console takes bytes
        // until one leaves the cursor there, which is where the next check falls.
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const size_t n = text.size();
        for (size_t i = 0; i < n;) {
            if (s.row >= 23) SCROLLWIN();
            i += con.write_above(bytes + i, n - i, 23);
        }
        if (s.row >= 23) SCROLLWIN();
        hw::shown();
    }
    // A session without the flag set up yet counts as local.
    if (hw::local_mode_flag && *hw::local_mode_flag == 0) COMWRITE(text);
}

void CLEARWIN() {
    screen().scroll_up(0, 0, 22, 79, 0, hw::BlankAttr);
    screen().set_cursor(0, 0);
    hw::shown();
}

void CLEARALL() {
    screen().scroll_up(0, 0, 24, 79, 0, hw::BlankAttr);
    screen().set_cursor(0, 0);
    hw::shown();
}

int16_t GETCURSOR() {
    return static_cast<int16_t>(screen().row << 8 | screen().col);
}

void SETCURSOR(int16_t packed) {
    screen().set_cursor((packed >> 8) & 0xFF, packed & 0xFF);
    hw::shown();
}

void CURSORSHAPE(int shape) {
    hw::ScreenModel& s = screen();
    if ((shape & 0xFF) == 0)
        s.cursor_shape = hw::CursorHidden;
    else
        s.cursor_shape = s.video_mode == 7 ? 0x0C0D : hw::CursorUnderline;
    hw::shown();
}

void WRITEAT(const std::string& text) {
    if (text.empty()) return;
    hw::ScreenModel& s = screen();
    int row = s.row, col = s.col;
    for (unsigned char byte : text) {
        if (col >= hw::ScreenCols) break; // the row ends at column 80; the rest is dropped
        s.set_cursor(row, col);
        s.write_glyph(byte);
        ++col;
    }
    s.set_cursor(row, col);
    hw::shown();
}

// The host console runs with the terminal's signal keys off from start-up on, so there is
// nothing left to switch off here. It is the last step of start-up, so the console learns
// here that the session is under way.
void NOBREAK() {
    if (hw::SysopConsole* c = hw::machine().sysop) c->startup_done();
}
