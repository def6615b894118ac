#include "tools/wall/render_wall.h"

#include "hw/host/frame.h"
#include "hw/machine/ansi_console.h"

#include "scrawlix_version.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace wall_tool {

namespace {

constexpr size_t ReadBlock = 64 * 1024;

// The PC's 16 colours by their numbers: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey, 8-15 their bright forms.
constexpr const char* PcColours[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

// A cell that shows nothing: a blank on black.
bool blank(const hw::Cell& c) {
    return (c.glyph == ' ' || c.glyph == 0 || c.glyph == 255) && (c.attr & 0x70) == 0;
}

void put_classes(std::string& out, uint8_t attr) {
    out += "f";
    out += std::to_string(attr & 0x0f);
    out += " b";
    out += std::to_string(attr >> 4 & 0x07);
    if (attr & 0x80) out += " k";
}

template <typename Each>
bool read_file(const std::string& path, std::string& error, Each each) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string block(ReadBlock, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        if (!each(std::string_view(block.data(), static_cast<size_t>(n)))) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

} // namespace

struct WallDrawing::Driver {
    explicit Driver(hw::TallScreen& s) : ansi(s) {}
    hw::AnsiDriver<hw::TallScreen> ansi;
};

WallDrawing::WallDrawing()
    : screen_(std::make_unique<hw::TallScreen>()), driver_(std::make_unique<Driver>(*screen_)) {
    driver_->ansi.write(reinterpret_cast<const uint8_t*>(ShownFileStart),
                        sizeof ShownFileStart - 1);
}

WallDrawing::~WallDrawing() = default;

void WallDrawing::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    if (first_) {
        first_ = false;
        if (bytes[0] == '{' || bytes[0] == '@') {
            driver_->ansi.put(0);
            bytes.remove_prefix(1);
        }
    }
    driver_->ansi.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int WallDrawing::shown_rows() const {
    int rows = screen_->rows();
    while (rows > 1) {
        const hw::Cell* row = screen_->row_cells(rows - 1);
        bool empty = true;
        for (int c = 0; c < hw::ScreenCols && empty; ++c) empty = blank(row[c]);
        if (!empty) break;
        --rows;
    }
    return rows;
}

bool draw_wall_file(const std::string& path, WallDrawing& drawing, std::string& error) {
    return read_file(path, error, [&drawing](std::string_view block) {
        drawing.feed(block);
        return true;
    });
}

bool caller_bytes(const std::string& path, size_t most, std::string& bytes, std::string& error) {
    bytes = ShownFileStart;
    bool first = true;
    return read_file(path, error, [&](std::string_view block) {
        if (first && !block.empty()) {
            first = false;
            if (block[0] == '{' || block[0] == '@') {
                bytes += '\0';
                block.remove_prefix(1);
            }
        }
        if (bytes.size() + block.size() > most) {
            error = path + ": the wall is larger than " + std::to_string(most) + " bytes";
            return false;
        }
        bytes.append(block);
        return true;
    });
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string wall_page(const hw::TallScreen& screen, int rows, const std::string& title) {
    std::string out;
    out.reserve(size_t(rows) * 200 + 4096);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"generator\" content=\"scrawlix-wall " SCRAWLIX_VERSION "\">\n<title>";
    out += html_escape(title);
    out += "</title>\n<style>\n"
           "body { background: #000000; color: #aaaaaa; margin: 1em; }\n"
           // Fonts that have the box drawing and block elements of code page 437, one line
           // the height of its font, so block art joins from row to row.
           "pre.wall { font-family: \"DejaVu Sans Mono\", \"Noto Sans Mono\", \"Liberation "
           "Mono\", \"Cascadia Mono\", Consolas, Menlo, \"Courier New\", monospace; font-size: "
           "16px; line-height: 1; margin: 0; background-color: #000000; }\n";
    for (int c = 0; c < 16; ++c)
        out += ".f" + std::to_string(c) + " { color: " + PcColours[c] + "; }\n";
    // Black is the page's own background: left unpainted, so the letters' descenders that
    // reach into the next row are not painted over.
    out += ".b0 { background-color: transparent; }\n";
    for (int c = 1; c < 8; ++c)
        out += ".b" + std::to_string(c) + " { background-color: " + PcColours[c] + "; }\n";
    out += ".k { animation: blink 1s step-end infinite; }\n"
           "@keyframes blink { 50% { color: transparent; } }\n"
           "</style>\n</head>\n<body>\n<pre class=\"wall\">";
    for (int r = 0; r < rows; ++r) {
        if (r > 0) out += '\n';
        const hw::Cell* row = screen.row_cells(r);
        int c = 0;
        while (c < hw::ScreenCols) {
            const uint8_t attr = row[c].attr;
            out += "<span class=\"";
            put_classes(out, attr);
            out += "\">";
            std::string text;
            for (; c < hw::ScreenCols && row[c].attr == attr; ++c)
                hw::put_utf8(text, hw::cp437_to_unicode(row[c].glyph));
            out += html_escape(text);
            out += "</span>";
        }
    }
    out += "</pre>\n</body>\n</html>\n";
    return out;
}

} // namespace wall_tool
