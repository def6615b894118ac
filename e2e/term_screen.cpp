#include "term_screen.h"

#include "hw/host/frame.h"

#include <climits>
#include <cstdint>
#include <sstream>
#include <vterm.h>

namespace e2e {

namespace {

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The PC's 16 colours in the terminal's index order, for a renderer that sends direct RGB.
constexpr uint8_t PcPalette[16][3] = {
    {0, 0, 0},     {170, 0, 0},     {0, 170, 0},    {170, 85, 0},    {0, 0, 170},   {170, 0, 170},
    {0, 170, 170}, {170, 170, 170}, {85, 85, 85},   {255, 85, 85},   {85, 255, 85}, {255, 255, 85},
    {85, 85, 255}, {255, 85, 255},  {85, 255, 255}, {255, 255, 255},
};

int nearest_pc_colour(uint8_t r, uint8_t g, uint8_t b) {
    int best = 0;
    long best_distance = LONG_MAX;
    for (int i = 0; i < 16; ++i) {
        long dr = r - PcPalette[i][0], dg = g - PcPalette[i][1], db = b - PcPalette[i][2];
        long distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) best = i, best_distance = distance;
    }
    return best;
}

} // namespace

struct TermScreen::Impl {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    std::function<void(const char*, size_t)> reply;

    int colour_index(VTermColor colour, bool foreground, bool bold) const {
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
            return DefaultColour;
        if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
            int index = colour.indexed.idx;
            return foreground && bold && index < 8 ? index + 8 : index;
        }
        vterm_screen_convert_color_to_rgb(screen, &colour);
        return nearest_pc_colour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
    }
};

TermScreen::TermScreen(int rows, int cols) : impl_(new Impl), rows_(rows), cols_(cols) {
    impl_->vt = vterm_new(rows, cols);
    vterm_set_utf8(impl_->vt, 1);
    vterm_output_set_callback(
        impl_->vt,
        [](const char* s, size_t len, void* user) {
            auto* impl = static_cast<Impl*>(user);
            if (impl->reply) impl->reply(s, len);
        },
        impl_);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    vterm_screen_reset(impl_->screen, 1);
}

TermScreen::~TermScreen() {
    vterm_free(impl_->vt);
    delete impl_;
}

void TermScreen::resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(impl_->vt, rows, cols);
}

void TermScreen::feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

void TermScreen::on_reply(std::function<void(const char*, size_t)> reply) {
    impl_->reply = std::move(reply);
}

std::string TermScreen::row_text(int r) const {
    std::string out;
    for (int c = 0; c < cols_; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(impl_->screen, VTermPos{r - 1, c}, &cell);
        if (cell.chars[0] == 0) {
            out += ' ';
        } else {
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
                append_utf8(out, cell.chars[i]);
        }
        if (cell.width == 2) ++c;
    }
    return out;
}

std::string TermScreen::screen_text() const {
    std::ostringstream out;
    for (int r = 1; r <= rows_; ++r) {
        std::string text = row_text(r);
        text.erase(text.find_last_not_of(' ') + 1);
        out << (r < 10 ? " " : "") << r << "|" << text << "\n";
    }
    return out.str();
}

bool TermScreen::contains(std::string_view text) const {
    for (int r = 1; r <= rows_; ++r)
        if (row_text(r).find(text) != std::string::npos) return true;
    return false;
}

CellColours TermScreen::colours(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, col - 1}, &cell);
    CellColours c{impl_->colour_index(cell.fg, true, cell.attrs.bold),
                  impl_->colour_index(cell.bg, false, false)};
    if (cell.attrs.reverse) std::swap(c.fg, c.bg);
    return c;
}

std::pair<int, int> TermScreen::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return {pos.row + 1, pos.col + 1};
}

std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (b < 0x80)
            out += static_cast<char>(b);
        else
            append_utf8(out, hw::cp437_to_unicode(b));
    }
    return out;
}

} // namespace e2e
