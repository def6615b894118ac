// The wall as its caller sees it, drawn whole for the web: the door's own ANSI driver over a
// screen 80 columns wide that grows instead of scrolling, and that screen as an HTML page.
#pragma once

#include "hw/machine/tall_screen.h"

#include <memory>
#include <string>
#include <string_view>

namespace wall_tool {

// What the door sends ahead of a shown file: its text starts in bright yellow on black.
inline constexpr char ShownFileStart[] = "\x1b[0;1;33m";

// Draws the wall's bytes as the caller receives them from the door: the shown file's colour
// first, a first byte "{" or "@" (the door's display rules) sent as a NUL.
class WallDrawing {
public:
    WallDrawing();
    ~WallDrawing();
    // Bytes of the wall in order, in pieces of any size.
    void feed(std::string_view bytes);
    const hw::TallScreen& screen() const { return *screen_; }
    // The rows that show something: the height without the blank rows at the bottom (at
    // least 1).
    int shown_rows() const;

private:
    std::unique_ptr<hw::TallScreen> screen_;
    struct Driver;
    std::unique_ptr<Driver> driver_;
    bool first_ = true;
};

// Reads the wall at `path` (a symbolic link followed) into `drawing`; false with `error` set
// when it cannot be read.
bool draw_wall_file(const std::string& path, WallDrawing& drawing, std::string& error);

// The bytes of the wall at `path` as the caller receives them (see WallDrawing), at most
// `most` of them; false with `error` set when it cannot be read or is larger.
bool caller_bytes(const std::string& path, size_t most, std::string& bytes, std::string& error);

// Text made safe inside an HTML element or a quoted attribute.
std::string html_escape(std::string_view text);

// The page: a title, the 16 colours as CSS classes, one <pre> whose lines are the screen's
// first `rows` rows, each cell's code page 437 glyph as its Unicode character and every run of
// cells of one attribute one <span>. No script.
std::string wall_page(const hw::TallScreen& screen, int rows, const std::string& title);

} // namespace wall_tool
