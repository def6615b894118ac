#include "sysop_screens.h"

#include <fstream>
#include <iterator>
#include <pty.h>
#include <unistd.h>

namespace e2e {

std::string letters(std::string_view text, char low, char high) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            // A control sequence: up to its final byte.
            for (i += 2; i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e); ++i) {
            }
            continue;
        }
        if (text[i] >= low && text[i] <= high) out += text[i];
    }
    return out;
}

size_t line_ends(std::string_view text) {
    size_t n = 0;
    for (size_t at = text.find("\r\n"); at != std::string_view::npos;
         at = text.find("\r\n", at + 2))
        ++n;
    return n;
}

termios fresh_settings() {
    int master = -1, slave = -1;
    termios t{};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &t);
        close(slave);
        close(master);
    }
    return t;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool raw_settings(const termios& t) {
    return (t.c_lflag & (ECHO | ICANON | ISIG)) == 0 && (t.c_iflag & (IXON | ICRNL)) == 0;
}

char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = all.rfind(')'); // the name may hold blanks and parentheses
    return at == std::string::npos || at + 2 >= all.size() ? 0 : all[at + 2];
}

} // namespace e2e
