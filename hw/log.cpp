#include "hw/log.h"

#include "hw/machine/visible_text.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/services.h"

#include <cstdio>

namespace hw {

namespace {

struct Who {
    bool known = false;
    int node = 0;
    std::string caller;    // UTF-8, as the log shows it
    std::string dir;       // the door directory, taken at the first line
    std::string line_note; // the caller's line as last opened
} who;

// The length of the well-formed UTF-8 character at `at` that shows as a glyph, or 0.
size_t utf8_printable(std::string_view s, size_t at) {
    char32_t ch = 0;
    const size_t len = utf8_at(s.substr(at), ch);
    return len != 0 && shows_as_glyph(ch) ? len : 0;
}

} // namespace

std::string log_visible(std::string_view bytes, bool quoted) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            if (quoted && (c == '"' || c == '\\')) out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (const size_t len = c >= 0x80 ? utf8_printable(bytes, i) : 0) {
            out.append(bytes.substr(i, len));
            i += len;
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
        ++i;
    }
    return out;
}

void log_session(int node, const std::string& caller) {
    who.known = true;
    who.node = node;
    who.caller = dos_host_names(caller);
}

void log_line(const std::string& words, Log::Level level) {
    Machine& m = machine();
    if (m.log == nullptr) return;
    if (who.dir.empty() && m.files != nullptr) who.dir = m.files->current_dir();
    std::string line;
    if (who.known) line += "node=" + std::to_string(who.node) + " ";
    line += "dir=\"" + log_visible(who.dir, true) + "\"";
    if (who.known) line += " caller=\"" + log_visible(who.caller, true) + "\"";
    line += ": " + log_visible(words);
    m.log->write(line, level);
}

void log_reset() {
    who = Who{};
}

void note_line(const std::string& words) {
    who.line_note = words;
}

const std::string& line_note() {
    return who.line_note;
}

} // namespace hw
