#include "hw/machine/keys.h"

namespace hw {

namespace {
// Scan codes of the US layout for the printable ASCII characters 32-126 (shifted or not).
uint8_t printable_scan(uint8_t ch) {
    static const char* const rows[] = {
        // scan code of the first character in each string, then consecutive codes
        "1234567890-=",
        "qwertyuiop[]",
        "asdfghjkl;'`",
        "zxcvbnm,./",
    };
    static const uint8_t first[] = {2, 16, 30, 44};
    static const char* const shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                          "ZXCVBNM<>?"};
    if (ch == ' ') return 57;
    if (ch == '\\' || ch == '|') return 43;
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            if (rows[r][i] == ch || shifted[r][i] == ch) return static_cast<uint8_t>(first[r] + i);
        }
    }
    return 0;
}
} // namespace

uint16_t key_word_for_char(uint8_t ch) {
    switch (ch) {
    case 0:
        return key_word(3, 0); // Ctrl-@
    case 8:
        return key_word(14, 8);
    case 9:
        return key_word(15, 9);
    case 10:
        return key_word(28, 10); // Ctrl-Enter
    case 13:
        return key_word(28, 13);
    case 27:
        return key_word(1, 27);
    case 127:
        return key_word(14, 127);
    default:
        break;
    }
    if (ch >= 1 && ch <= 26)
        return key_word(printable_scan(static_cast<uint8_t>('a' + ch - 1)), ch);
    if (ch == 28) return key_word(43, ch);
    if (ch == 29) return key_word(27, ch);
    if (ch == 30) return key_word(7, ch);
    if (ch == 31) return key_word(12, ch);
    if (ch >= 32 && ch <= 126) return key_word(printable_scan(ch), ch);
    return key_word(0, ch);
}

uint16_t function_key_word(int n, bool shift, bool ctrl, bool alt) {
    if (n < 1 || n > 12) return 0;
    uint8_t code;
    if (n <= 10) {
        uint8_t base = alt ? scan::AltF1 : ctrl ? scan::CtrlF1 : shift ? scan::ShiftF1 : scan::F1;
        code = static_cast<uint8_t>(base + n - 1);
    } else {
        uint8_t base = alt     ? scan::AltF11
                       : ctrl  ? scan::CtrlF11
                       : shift ? scan::ShiftF11
                               : scan::F11;
        code = static_cast<uint8_t>(base + n - 11);
    }
    return key_word(code, 0);
}

} // namespace hw
