// Key words of the PC keyboard (scan code * 256 + character code) and the scan codes the
// door and its tests name.
#pragma once

#include <cstdint>

namespace hw {

namespace scan {
constexpr uint8_t F1 = 59, F10 = 68, F11 = 133, F12 = 134;
constexpr uint8_t ShiftF1 = 84, CtrlF1 = 94, AltF1 = 104;
constexpr uint8_t ShiftF11 = 135, CtrlF11 = 137, AltF11 = 139;
constexpr uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80,
                  PgDn = 81, Ins = 82, Del = 83;
} // namespace scan

constexpr uint16_t key_word(uint8_t scan_code, uint8_t char_code) {
    return static_cast<uint16_t>(scan_code << 8 | char_code);
}
// The word the PC keyboard gives for a character typed on the US layout (letters, digits,
// punctuation, Enter 13, BS 8, TAB, ESC, control characters 1-31, NUL as 0x0300); bytes
// without a key of their own (above 127) have scan code 0. Never 0.
uint16_t key_word_for_char(uint8_t ch);
// A function key F1-F12, plain or with Shift, Ctrl or Alt.
uint16_t function_key_word(int n, bool shift, bool ctrl, bool alt);

} // namespace hw
