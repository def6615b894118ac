// scrawlix-wall html's renderer: the wall drawn by the door's ANSI driver on the tall screen,
// and the page made of it.
//
// Input: the wall, byte for byte.
//
// Checked: the page is at most its head and 512 bytes for each byte of the wall, however the
// wall moves the cursor or paints; it is valid UTF-8 with no control but the line end; after
// its head it holds one <pre class="wall"> of spans only, none inside another and every one
// closed, and as many lines as the drawing shows rows (at most a screen for each byte of the
// wall, and a screen); each line's text, unescaped, is its row's glyphs as Unicode up to the
// row's last cell that shows something; the wall fed in two pieces (split where the input's
// first byte says) gives the same page.
#include "support/fuzz_support.h"

#include "tools/wall/render_wall.h"

#include "hw/machine/cp437.h"
#include "hw/machine/screen.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr char Title[] = "The Scrawlix Wall";

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t n = b < 0x80             ? 1
                         : (b & 0xe0) == 0xc0 ? 2
                         : (b & 0xf0) == 0xe0 ? 3
                         : (b & 0xf8) == 0xf0 ? 4
                                              : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        static const std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
        bool known = false;
        for (const auto& [name, c] : entities) {
            if (text.substr(i, name.size()) == name) {
                out += c;
                i += name.size();
                known = true;
                break;
            }
        }
        FUZZ_REQUIRE(known,
                     "an & that begins no entity: " + fuzz::shown(std::string(text.substr(i, 12))));
    }
    return out;
}

// The row's glyphs as the page is to show them: up to its last cell that is not a blank on
// black.
std::string row_text(const hw::Cell* row) {
    int end = hw::ScreenCols;
    while (end > 0 &&
           (row[end - 1].glyph == ' ' || row[end - 1].glyph == 0 || row[end - 1].glyph == 255) &&
           (row[end - 1].attr & 0x70) == 0)
        --end;
    std::string text;
    for (int c = 0; c < end; ++c) hw::put_utf8(text, hw::cp437_to_unicode(row[c].glyph));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string wall(reinterpret_cast<const char*>(data), size);
    wall_tool::WallDrawing drawing;
    drawing.feed(wall);
    const int rows = drawing.shown_rows();
    const std::string page =
        wall_tool::wall_page(drawing.screen(), rows, Title, drawing.cut_rows());

    FUZZ_REQUIRE(page.size() <= wall_tool::PageHeadLimit + wall_tool::PageBytesPerWallByte * size,
                 std::to_string(page.size()) + " bytes of page for " + std::to_string(size) +
                     " of wall: " + fuzz::shown(wall));
    FUZZ_REQUIRE(rows >= 1 && size_t(rows) <= size_t(hw::ScreenRows) * (size + 1),
                 std::to_string(rows) + " rows");
    FUZZ_REQUIRE(valid_utf8(page), fuzz::shown(wall));
    for (unsigned char c : page)
        FUZZ_REQUIRE(c >= 0x20 || c == '\n', "control " + std::to_string(c));

    const std::string open = "<pre class=\"wall\">", close = "</pre>";
    const size_t start = page.find(open);
    FUZZ_REQUIRE(start != std::string::npos && page.find(open, start + 1) == std::string::npos, "");
    const size_t end = page.find(close, start);
    FUZZ_REQUIRE(end != std::string::npos && page.find(close, end + 1) == std::string::npos, "");
    FUZZ_REQUIRE(page.compare(end, std::string::npos, "</pre>\n</body>\n</html>\n") == 0, "");

    // The wall's lines: spans of text, one after another.
    const std::string_view body(page.data() + start + open.size(), end - start - open.size());
    int line = 0;
    std::string text;
    for (size_t at = 0; at <= body.size();) {
        if (at == body.size() || body[at] == '\n') {
            FUZZ_REQUIRE(line < rows, "more lines than rows");
            FUZZ_REQUIRE(text == row_text(drawing.screen().row_cells(line)),
                         "row " + std::to_string(line) + ": " + fuzz::shown(text) + " for " +
                             fuzz::shown(row_text(drawing.screen().row_cells(line))));
            text.clear();
            ++line;
            ++at;
            continue;
        }
        FUZZ_REQUIRE(body.substr(at, 13) == "<span class=\"",
                     fuzz::shown(std::string(body.substr(at, 40))));
        const size_t tag_end = body.find("\">", at);
        const size_t span_end = body.find("</span>", at);
        FUZZ_REQUIRE(tag_end != std::string_view::npos && span_end != std::string_view::npos &&
                         tag_end < span_end,
                     "");
        const std::string_view inner = body.substr(tag_end + 2, span_end - tag_end - 2);
        FUZZ_REQUIRE(inner.find('<') == std::string_view::npos &&
                         inner.find('\n') == std::string_view::npos && !inner.empty(),
                     fuzz::shown(std::string(inner)));
        text += unescape(inner);
        at = span_end + 7;
    }
    FUZZ_REQUIRE(line == rows,
                 std::to_string(line) + " lines for " + std::to_string(rows) + " rows");

    if (size > 1) {
        const size_t split = data[0] % size;
        wall_tool::WallDrawing pieces;
        pieces.feed(std::string_view(wall).substr(0, split));
        pieces.feed(std::string_view(wall).substr(split));
        FUZZ_REQUIRE(wall_tool::wall_page(pieces.screen(), pieces.shown_rows(), Title,
                                          pieces.cut_rows()) == page,
                     "split at " + std::to_string(split) + ": " + fuzz::shown(wall));
    }
    return 0;
}
