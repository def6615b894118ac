// A terminal's screen as libvterm makes it of the bytes a program wrote: what an independent
// ANSI terminal shows, not what the program believes it drew. The sysop's console and the
// caller's terminal in the end-to-end tests are both read through one of these.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace e2e {

// Colours by the terminal's 16-colour index: 0-7 black, red, green, yellow (the PC's brown),
// blue, magenta, cyan, light grey; 8-15 their bright forms. Bold on one of the first eight
// foregrounds counts as its bright form, as the PC shows it.
enum TermColour : int {
    DefaultColour = -1, // the terminal's own default, never set by the door
    Black = 0,
    Red = 1,
    Brown = 3,
    Blue = 4,
    LightGrey = 7,
    DarkGrey = 8,
    BrightRed = 9,
    BrightYellow = 11,
    BrightCyan = 14,
    White = 15,
};

struct CellColours {
    int fg = DefaultColour;
    int bg = DefaultColour;
};

class TermScreen {
public:
    TermScreen(int rows, int cols);
    ~TermScreen();
    TermScreen(const TermScreen&) = delete;
    TermScreen& operator=(const TermScreen&) = delete;

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // The terminal's new size, as a window resize gives it.
    void resize(int rows, int cols);

    // UTF-8 bytes as the terminal receives them.
    void feed(std::string_view bytes);
    // Where the terminal's answers to queries (cursor position, device attributes) go.
    void on_reply(std::function<void(const char*, size_t)> reply);

    // Row 1-rows as UTF-8, one character for every cell, a blank for an empty one.
    std::string row_text(int row) const;
    // All rows, one line each with its number, for failure messages.
    std::string screen_text() const;
    bool contains(std::string_view text) const;
    // Row and column 1-based; reverse video is resolved.
    CellColours colours(int row, int col) const;
    // The cursor, row and column from 1.
    std::pair<int, int> cursor() const;

private:
    struct Impl;
    Impl* impl_;
    int rows_, cols_;
};

// Code page 437 bytes as a PC's ANSI terminal shows them, in UTF-8 for the emulator: the
// glyphs 128-255 by the code page, the control bytes (and 32-127) as they are.
std::string cp437_to_utf8(std::string_view bytes);

} // namespace e2e
