// ANSI art as walls are drawn, for tests and benches: lines of 78 coloured code page 437 blocks,
// a colour change every six cells, each line ended by a reset and CR LF.
#pragma once

#include <cstddef>
#include <string>

namespace harness {

// Line i of the pattern (it repeats every six lines).
inline std::string ansi_wall_line(int i) {
    static const char* const colours[] = {"\x1b[0;1;31m", "\x1b[0;33m", "\x1b[1;32;44m",
                                          "\x1b[0;36m",   "\x1b[5;35m", "\x1b[0;1;37;41m"};
    std::string line;
    for (int cell = 0; cell < 78;) {
        line += colours[(cell / 6 + i) % 6];
        for (int k = 0; k < 6 && cell < 78; ++k, ++cell)
            line += "\xdb\xdc\xdf\xb0\xb1\xb2"[(cell + i) % 6];
    }
    return line + "\x1b[0m\r\n";
}

// Whole lines of the pattern up to at least `size` bytes.
inline std::string ansi_wall(size_t size) {
    std::string wall;
    wall.reserve(size + 1024);
    for (int i = 0; wall.size() < size; ++i) wall += ansi_wall_line(i);
    return wall;
}

} // namespace harness
