#include "hw/machine/ansi_console.h"

#include "hw/machine/tall_screen.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hw {

namespace {

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to PC colour
// numbers; the table is its own inverse.
constexpr uint8_t AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t Esc = 0x1B;

// The bytes that show as themselves and do nothing else: all but NUL (a blank), BEL, BS, TAB,
// LF, CR and ESC.
constexpr struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain() {
        for (int b = 0; b < 256; ++b)
            plain[b] =
                b != 0 && b != '\a' && b != '\b' && b != '\t' && b != '\n' && b != '\r' && b != Esc;
    }
} Plain;

// Digits and the separator; ':' is no parameter byte here.
bool is_param_byte(uint8_t b) {
    return (b >= '0' && b <= '9') || b == ';';
}

// What the driver asks of its screen beyond its cells and cursor: the door's screen scrolls
// below its last row and clears rows 1-23 (the status bar rows are never touched by console
// output); a tall screen grows below its last row and clears all of itself.
int height(const ScreenModel&) {
    return ScreenRows;
}
Cell* row_cells(ScreenModel& s, int r) {
    return s.cells[r];
}
void below_last_row(ScreenModel& s) {
    s.scroll_up(0, 0, ScreenRows - 1, ScreenCols - 1, 1, BlankAttr);
}
void clear_screen(ScreenModel& s, uint8_t attr) {
    s.scroll_up(0, 0, ScreenRows - 3, ScreenCols - 1, 0, attr);
}

int height(const TallScreen& s) {
    return s.rows();
}
Cell* row_cells(TallScreen& s, int r) {
    return s.row_cells(r);
}
void below_last_row(TallScreen& s) {
    s.grow();
}
void clear_screen(TallScreen& s, uint8_t attr) {
    s.clear(attr);
}

} // namespace

template <class Screen>
void AnsiDriver<Screen>::update_attribute() {
    uint8_t fg = fg_, bg = bg_;
    if (reverse_) std::swap(fg, bg);
    // Concealed text takes the background colour without the intensity bit, so it is truly
    // invisible even when bold.
    const bool bright = bold_ && !conceal_;
    if (conceal_) fg = bg;
    attr_ = static_cast<uint8_t>((blink_ ? 0x80 : 0) | bg << 4 | (bright ? 0x08 : 0) | fg);
}

template <class Screen>
void AnsiDriver<Screen>::reset() {
    state_ = State::Ground;
    nparams_ = 0;
    private_marker_ = false;
    fg_ = 7;
    bg_ = 0;
    bold_ = blink_ = reverse_ = conceal_ = false;
    update_attribute();
    saved_row_ = saved_col_ = 0;
}

template <class Screen>
void AnsiDriver<Screen>::put(uint8_t byte) {
    step(byte);
}

template <class Screen>
void AnsiDriver<Screen>::write(const uint8_t* bytes, size_t n) {
    size_t i = 0;
    while (i < n) i += write_above(bytes + i, n - i, std::numeric_limits<int>::max());
}

template <class Screen>
size_t AnsiDriver<Screen>::write_above(const uint8_t* bytes, size_t n, int stop_row) {
    // Runs stop only at a wrap: a cursor on the row already takes one byte alone.
    if (screen_.row >= stop_row) {
        if (n > 0) step(bytes[0]);
        return n > 0 ? 1 : 0;
    }
    size_t i = 0;
    while (i < n) {
        if (state_ == State::Ground && Plain.plain[bytes[i]]) {
            i += glyph_run(bytes + i, n - i, stop_row);
        } else if (state_ == State::Ground && bytes[i] == Esc && i + 1 < n && bytes[i + 1] == '[') {
            i += 2;
            if (const size_t took = remembered_sgr(bytes + i, n - i)) {
                i += took;
                continue; // colours move no cursor
            }
            // ESC and '[' as step() takes them one after the other.
            begin_sequence();
            i += csi_params(bytes + i, n - i);
            if (i < n) step(bytes[i++]);
        } else {
            // A sequence's parameters move nothing, so they are taken all at once; the byte
            // after them (mostly the final) goes the common way.
            if (state_ == State::Csi) i += csi_params(bytes + i, n - i);
            if (i < n) step(bytes[i++]);
        }
        if (screen_.row >= stop_row) break;
    }
    return i;
}

// What glyph() does for each byte of a run of plain bytes, a row at a time: the cells of the
// row are written, and the wrap after column 80 comes as for a single glyph. Stops at the end
// of the run, or after a wrap that leaves the cursor on `stop_row` or below.
template <class Screen>
size_t AnsiDriver<Screen>::glyph_run(const uint8_t* bytes, size_t n, int stop_row) {
    Screen& s = screen_;
    int r = std::clamp(s.row, 0, height(s) - 1);
    int c = std::clamp(s.col, 0, ScreenCols - 1);
    const uint8_t a = attr_;
    size_t i = 0;
    for (;;) {
        const uint8_t* p = bytes + i;
        const uint8_t* const end = bytes + std::min(n, i + size_t(ScreenCols - c));
        Cell* cell = row_cells(s, r) + c;
        while (p < end && Plain.plain[*p]) *cell++ = Cell{*p++, a};
        c += static_cast<int>(p - (bytes + i));
        i = static_cast<size_t>(p - bytes);
        s.row = r;
        if (c < ScreenCols) {
            s.col = c;
            return i;
        }
        // The console wraps as soon as column 80 is written.
        s.col = 0;
        line_feed();
        if (s.row >= stop_row || i == n || !Plain.plain[bytes[i]]) return i;
        r = s.row;
        c = 0;
    }
}

template <class Screen>
uint16_t AnsiDriver<Screen>::colours() const {
    return static_cast<uint16_t>(fg_ | bg_ << 3 | bold_ << 6 | blink_ << 7 | reverse_ << 8 |
                                 conceal_ << 9);
}

template <class Screen>
void AnsiDriver<Screen>::set_colours(uint16_t packed, uint8_t attr) {
    fg_ = packed & 7;
    bg_ = packed >> 3 & 7;
    bold_ = packed >> 6 & 1;
    blink_ = packed >> 7 & 1;
    reverse_ = packed >> 8 & 1;
    conceal_ = packed >> 9 & 1;
    attr_ = attr;
}

// The bytes after an "ESC[" in the ground state: a colour change of digits and ';' ended by
// 'm', all of it among the bytes, is looked up among those remembered and done again from
// there, or else taken the common way and remembered. Gives how many bytes it took: 0 when it
// took none (another sequence, or one not wholly among the bytes), and ESC and '[' are still
// to be taken as step() takes them.
template <class Screen>
size_t AnsiDriver<Screen>::remembered_sgr(const uint8_t* bytes, size_t n) {
    constexpr size_t MostBytes = sizeof SgrMemo::key; // with the 'm'
    uint64_t key[2] = {};
    size_t len = 0; // parameter bytes
#if defined(__SSE2__)
    if (n >= MostBytes) {
        // All sixteen bytes at once: the parameter bytes are '0' to ';' without ':'.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        const __m128i off = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(off, _mm_set1_epi8(11)), off);
        const __m128i colon = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
        const unsigned others = ~unsigned(_mm_movemask_epi8(_mm_andnot_si128(colon, in_range)));
        len = size_t(__builtin_ctz(others | 0x10000u));
        if (len == MostBytes || bytes[len] != 'm') return 0;
        std::memcpy(key, bytes, sizeof key);
        // The bytes past the 'm' are no part of the key.
        const size_t kept = len + 1;
        if (kept < 8) {
            key[0] &= ~uint64_t{0} >> (64 - kept * 8);
            key[1] = 0;
        } else if (kept < 16) {
            key[1] &= kept == 8 ? 0 : ~uint64_t{0} >> (128 - kept * 8);
        }
    } else
#endif
    {
        const size_t most = std::min(n, MostBytes);
        while (len < most && is_param_byte(bytes[len])) {
            key[len / 8] |= uint64_t{bytes[len]} << (len % 8 * 8);
            ++len;
        }
        if (len == most || bytes[len] != 'm') return 0;
        key[len / 8] |= uint64_t{'m'} << (len % 8 * 8);
    }
    ++len; // and the 'm'
    // A change that begins with a reset ("0;", "0m", ";" or a bare "m") does the same from any
    // colours: one slot for all of them.
    const bool resets_first = bytes[0] == ';' || bytes[0] == 'm' ||
                              (bytes[0] == '0' && (bytes[1] == ';' || bytes[1] == 'm'));
    const uint16_t before = resets_first ? AnyColours : colours();
    const uint64_t mixed = (key[0] ^ key[1] * 0x9E3779B97F4A7C15u ^ before) * 0xFF51AFD7ED558CCDu;
    SgrMemo& slot = sgr_memo_[(mixed >> 57) % SgrMemoSlots];
    if (slot.len == len && slot.before == before && slot.key[0] == key[0] &&
        slot.key[1] == key[1]) {
        set_colours(slot.after, slot.attr);
        return len;
    }
    begin_sequence();
    csi_params(bytes, len - 1);
    step('m');
    slot.key[0] = key[0];
    slot.key[1] = key[1];
    slot.len = static_cast<uint8_t>(len);
    slot.before = before;
    slot.after = colours();
    slot.attr = attr_;
    return len;
}

template <class Screen>
void AnsiDriver<Screen>::begin_sequence() {
    state_ = State::Csi;
    nparams_ = 0;
    private_marker_ = false;
}

// Digits and ';' of a sequence, as many as come: a parameter begins at its first digit or at a
// ';' (an empty one), of which the first MaxParams are kept, and a number stops growing at
// MaxParamValue. Gives how many bytes it took.
template <class Screen>
size_t AnsiDriver<Screen>::csi_params(const uint8_t* bytes, size_t n) {
    int count = nparams_;
    size_t i = 0;
    for (; i < n; ++i) {
        const unsigned digit = bytes[i] - unsigned{'0'};
        if (digit > 9 && bytes[i] != ';') break;
        if (count == 0) {
            params_[0] = -1;
            count = 1;
        }
        if (count > MaxParams) continue;
        if (digit <= 9) {
            int& p = params_[count - 1];
            p = std::min((p < 0 ? 0 : p) * 10 + static_cast<int>(digit), MaxParamValue);
        } else {
            if (count < MaxParams) params_[count] = -1;
            ++count;
        }
    }
    nparams_ = count;
    return i;
}

template <class Screen>
void AnsiDriver<Screen>::step(uint8_t byte) {
    if (state_ == State::Escape) {
        // Only CSI sequences are understood; ESC and any other byte are dropped together.
        if (byte == '[')
            begin_sequence();
        else
            state_ = State::Ground;
        return;
    }
    if (state_ == State::Csi) {
        if (is_param_byte(byte)) {
            csi_params(&byte, 1);
            return;
        }
        if (byte >= 0x40 && byte <= 0x7E) {
            state_ = State::Ground;
            if (!private_marker_) csi_final(byte);
            return;
        }
        if (byte >= 0x20) {
            // Private markers, intermediates, ':' and bytes from 0x7F up: the sequence is
            // one this driver does not know, eaten up to its final byte.
            private_marker_ = true;
            return;
        }
        // A control byte ends the sequence unfinished and then counts as itself, so no
        // garbage can hold the console inside a sequence.
        state_ = State::Ground;
    }

    switch (byte) {
    case Esc:
        state_ = State::Escape;
        return;
    case '\r':
        screen_.col = 0;
        return;
    case '\n':
        line_feed();
        return;
    case '\b':
        if (screen_.col > 0) --screen_.col; // moves only; the glyph stays
        return;
    case '\a':
        return; // the beep is not on the screen
    case '\t':
        // Blanks up to the next stop of every 8 columns; from column 73 on that is the
        // wrap to the next row.
        do glyph(' ');
        while (screen_.col % 8 != 0);
        return;
    case 0:
        glyph(' ');
        return;
    default:
        glyph(byte);
        return;
    }
}

template <class Screen>
void AnsiDriver<Screen>::glyph(uint8_t g) {
    int r = std::clamp(screen_.row, 0, height(screen_) - 1);
    int c = std::clamp(screen_.col, 0, ScreenCols - 1);
    row_cells(screen_, r)[c] = Cell{g, attr_};
    // The console wraps as soon as column 80 is written, not when the next glyph comes.
    if (++c == ScreenCols) {
        screen_.row = r;
        screen_.col = 0;
        line_feed();
    } else {
        screen_.row = r;
        screen_.col = c;
    }
}

template <class Screen>
void AnsiDriver<Screen>::line_feed() {
    // The whole screen scrolls here; keeping rows 24-25 for the status bar is the window
    // rule's job above this driver.
    if (screen_.row < height(screen_) - 1)
        ++screen_.row;
    else
        below_last_row(screen_);
}

template <class Screen>
int AnsiDriver<Screen>::param(int i, int dflt) const {
    if (i >= std::min(nparams_, MaxParams) || params_[i] < 0) return dflt;
    return params_[i];
}

template <class Screen>
void AnsiDriver<Screen>::csi_final(uint8_t final) {
    // Counts and positions of 0 mean 1; everything stops at the screen's edge.
    auto count = [this] { return std::max(param(0, 1), 1); };
    Screen& s = screen_;
    switch (final) {
    case 'H':
    case 'f':
        s.set_cursor(std::max(param(0, 1), 1) - 1, std::max(param(1, 1), 1) - 1);
        return;
    case 'A':
        s.set_cursor(s.row - count(), s.col);
        return;
    case 'B':
        s.set_cursor(s.row + count(), s.col);
        return;
    case 'C':
        s.set_cursor(s.row, s.col + count());
        return;
    case 'D':
        s.set_cursor(s.row, s.col - count());
        return;
    case 'J':
        // Only "2J" is known: it clears the screen (the door's: its output window) and homes
        // the cursor.
        if (param(0, 0) == 2) {
            clear_screen(s, attr_);
            s.set_cursor(0, 0);
        }
        return;
    case 'K':
        // Only the plain form, cursor to end of line; "1K" and "2K" are ignored.
        if (param(0, 0) == 0) {
            s.set_cursor(s.row, s.col);
            Cell* row = row_cells(s, s.row);
            std::fill(row + s.col, row + ScreenCols, Cell{' ', attr_});
        }
        return;
    case 's':
        saved_row_ = s.row;
        saved_col_ = s.col;
        return;
    case 'u':
        s.set_cursor(saved_row_, saved_col_);
        return;
    case 'm':
        sgr();
        return;
    default:
        return;
    }
}

template <class Screen>
void AnsiDriver<Screen>::sgr() {
    const int given = std::min(nparams_, MaxParams);
    for (int i = 0; i < std::max(given, 1); ++i) { // "ESC[m" is "ESC[0m"
        const int p = i < given && params_[i] > 0 ? params_[i] : 0;
        if (p >= 30 && p <= 37) {
            fg_ = AnsiToPc[p - 30];
        } else if (p >= 40 && p <= 47) {
            bg_ = AnsiToPc[p - 40];
        } else {
            switch (p) {
            case 0:
                fg_ = 7;
                bg_ = 0;
                bold_ = blink_ = reverse_ = conceal_ = false;
                break;
            case 1:
                bold_ = true;
                break;
            case 5:
                blink_ = true;
                break;
            case 7:
                reverse_ = true;
                break;
            case 8:
                conceal_ = true;
                break;
            case 22:
                bold_ = false;
                break;
            case 25:
                blink_ = false;
                break;
            case 27:
                reverse_ = false;
                break;
            case 39:
                fg_ = 7;
                break;
            case 49:
                bg_ = 0;
                break;
            default:
                break; // 23, 24, 26 and anything unknown change nothing
            }
        }
    }
    update_attribute();
}

template class AnsiDriver<ScreenModel>;
template class AnsiDriver<TallScreen>;

} // namespace hw
