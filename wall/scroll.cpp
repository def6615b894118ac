#include "wall/scroll.h"

#include "scrawlix/logline.h"
#include "scrawlix/session.h"

#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/localcon.h"

#include <string>

namespace wall {

namespace {

// LOCALWRITE with LocalMode set, so the bytes reach the local window and not the caller; the
// session's own value is back afterwards, also when the write raises.
void show_locally(const std::string& text) {
    struct LocalOnly {
        Int saved = Session.LocalMode;
        LocalOnly() { Session.LocalMode = 1; }
        ~LocalOnly() { Session.LocalMode = saved; }
        LocalOnly(const LocalOnly&) = delete;
        LocalOnly& operator=(const LocalOnly&) = delete;
    } local_only;
    LOCALWRITE(text);
}

// SCROLL's exit status in words: 127 and 126 are what the interpreter says of a command it
// could not find or run; 128 and up a signal.
std::string scroll_failure(int status) {
    std::string words = "SCROLL failed: exit status " + std::to_string(status);
    if (status == 127) return words + " (the interpreter found no SCROLL)";
    if (status == 126) return words + " (SCROLL could not be run)";
    if (status > 128) return words + " (ended by signal " + std::to_string(status - 128) + ")";
    return words;
}

} // namespace

void run_scroll() {
    // The byte before each chunk, so a CR LF split between two chunks stays one line end.
    char previous = '\0';
    const int status = hw::dos_exec("/C SCROLL", [&previous](const char* bytes, size_t n) {
        std::string text;
        text.reserve(n + n / 8);
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] == '\n' && previous != '\r') text += '\r';
            text += bytes[i];
            previous = bytes[i];
        }
        show_locally(text);
    });
    if (status != 0) kit::log_warning(scroll_failure(status));
}

} // namespace wall
