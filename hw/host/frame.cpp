#include "hw/host/frame.h"

#include <algorithm>

namespace hw {

namespace {

// PC colour numbers to ANSI colour order; the same table turns ANSI into PC.
constexpr int PcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The UTF-8 of every glyph, worked out once: a glyph is at most 3 bytes.
struct GlyphBytes {
    char bytes[256][4];
    uint8_t len[256];
    GlyphBytes() {
        for (int g = 0; g < 256; ++g) {
            std::string s;
            put_utf8(s, cp437_to_unicode(static_cast<uint8_t>(g)));
            std::copy(s.begin(), s.end(), bytes[g]);
            len[g] = static_cast<uint8_t>(s.size());
        }
    }
};

const GlyphBytes& glyph_bytes() {
    static const GlyphBytes table;
    return table;
}

void put_number(std::string& out, int n) {
    char buf[12];
    int i = 0;
    do buf[i++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) != 0);
    while (i > 0) out += buf[--i];
}

void put_position(std::string& out, int row, int col) {
    out += "\x1b[";
    put_number(out, row + 1);
    out += ';';
    put_number(out, col + 1);
    out += 'H';
}

// Always the whole attribute from a reset: the terminal's state between frames is not
// trusted, and nothing is left over from an earlier attribute.
void put_sgr(std::string& out, uint8_t attr) {
    const int fg = attr & 0x07, bg = attr >> 4 & 0x07;
    out += "\x1b[0;";
    put_number(out, ((attr & 0x08) ? 90 : 30) + PcToAnsi[fg]);
    out += ';';
    put_number(out, 40 + PcToAnsi[bg]);
    if (attr & 0x80) out += ";5";
    out += 'm';
}

} // namespace

Frame capture_frame(const ScreenModel& screen) {
    Frame f;
    for (int r = 0; r < ScreenRows; ++r) std::copy_n(screen.cells[r], ScreenCols, f.cells[r]);
    f.row = std::clamp(screen.row, 0, ScreenRows - 1);
    f.col = std::clamp(screen.col, 0, ScreenCols - 1);
    f.cursor_visible = screen.cursor_visible();
    return f;
}

std::string diff_frames(const Frame* previous, const Frame& next) {
    const GlyphBytes& gb = glyph_bytes();
    std::string out;
    int attr = -1; // the terminal's attribute is unknown until this output sets it
    bool drew = false;

    for (int r = 0; r < ScreenRows; ++r) {
        const Cell* now = next.cells[r];
        const Cell* was = previous ? previous->cells[r] : nullptr;
        if (was && std::equal(now, now + ScreenCols, was)) continue;
        int c = 0;
        while (c < ScreenCols) {
            if (was && now[c] == was[c]) {
                ++c;
                continue;
            }
            // One positioning per run of changed cells. Runs never go on across the end
            // of a row, so nothing depends on the terminal's autowrap. The glyph in row
            // 25 column 80 only leaves xterm's cursor waiting to wrap; the cursor is
            // placed anew below before anything else can be written.
            if (r == 0 && c == 0)
                out += "\x1b[H";
            else
                put_position(out, r, c);
            do {
                if (now[c].attr != attr) {
                    attr = now[c].attr;
                    put_sgr(out, now[c].attr);
                }
                out.append(gb.bytes[now[c].glyph], gb.len[now[c].glyph]);
                ++c;
            } while (c < ScreenCols && !(was && now[c] == was[c]));
            drew = true;
        }
    }

    const bool moved = !previous || previous->row != next.row || previous->col != next.col;
    if (drew || moved) put_position(out, next.row, next.col);
    if (!previous || previous->cursor_visible != next.cursor_visible)
        out += next.cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
    return out;
}

} // namespace hw
