// What the end-to-end tests of the sysop's hot keys share: the keys as a terminal sends them,
// looking things up on a screen (the sysop's PtySession or the caller's TermScreen alike), a
// terminal's settings, and a process's state.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>

namespace e2e {

// Keys as xterm sends them.
inline const std::string F5 = "\x1b[15~";
inline const std::string F8 = "\x1b[19~";
inline const std::string F10 = "\x1b[21~";
inline const std::string End = "\x1b[F";
inline const std::string Up = "\x1b[A";
inline const std::string Down = "\x1b[B";
inline const std::string Esc = "\x1b";

// The PC's light green, in which the sysop's chat text is shown.
inline constexpr int BrightGreen = 10;

// The first row that holds `text`, 0 when none does.
template <class Screen>
int row_of(const Screen& screen, std::string_view text) {
    for (int row = 1; row <= screen.rows(); ++row)
        if (screen.row_text(row).find(text) != std::string::npos) return row;
    return 0;
}

// The column (from 1) at which `text` begins on `row`, 0 when it is not there. Columns count
// characters, and the row is UTF-8.
template <class Screen>
int col_of(const Screen& screen, int row, std::string_view text) {
    const std::string line = screen.row_text(row);
    const size_t at = line.find(text);
    if (at == std::string::npos) return 0;
    int col = 1;
    for (size_t i = 0; i < at; ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
    return col;
}

// The foreground colour of the first character of `text` where it first stands; -2 when the
// screen does not hold it.
template <class Screen>
int colour_of(const Screen& screen, std::string_view text) {
    const int row = row_of(screen, text);
    if (row == 0) return -2;
    return screen.colours(row, col_of(screen, row, text)).fg;
}

// Whether some row is `full` (and blanks behind it) and the row below begins with `next`: a
// word moved whole to the next line.
template <class Screen>
bool moved_word(const Screen& screen, std::string_view full, std::string_view next) {
    for (int row = 1; row < screen.rows(); ++row) {
        const std::string line = screen.row_text(row);
        if (!line.starts_with(full)) continue;
        if (line.find_first_not_of(' ', full.size()) != std::string::npos) continue;
        if (screen.row_text(row + 1).starts_with(next)) return true;
    }
    return false;
}

// The characters of `text` from `low` to `high`, in order, leaving out control sequences.
std::string letters(std::string_view text, char low, char high);
// How many CR LF `text` holds.
size_t line_ends(std::string_view text);

// The settings of a fresh pseudo-terminal, and whether two sets agree where a raw mode differs.
termios fresh_settings();
bool same_settings(const termios& a, const termios& b);
// Raw as the door keeps its terminal: no echo, no line editing, no signal keys.
bool raw_settings(const termios& t);

// The state letter of a process in /proc ('T' when stopped by a signal; a tracer's stop, as
// the leak checker of a sanitizer build makes at the end, is 't'); 0 once it is gone.
char process_state(pid_t pid);

} // namespace e2e
