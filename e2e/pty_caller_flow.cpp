#include "pty_caller_flow.h"

#include <gtest/gtest.h>

namespace e2e {

std::string last_row(const PtySession& term) {
    for (int row = term.rows(); row >= 1; --row) {
        const std::string text = term.row_text(row);
        if (text.find_first_not_of(' ') != std::string::npos) return text;
    }
    return "";
}

bool prompt_shows(PtySession& term, const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (last_row(term).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        term.pump(20ms);
    }
    return true;
}

bool leave_a_mark(PtySession& term, const std::string& mark, const std::string& signer,
                  std::chrono::milliseconds step) {
    const auto shows = [&](const std::string& text) {
        if (prompt_shows(term, text, step)) return true;
        ADD_FAILURE() << "no \"" << text << "\" on the caller's screen:\n" << term.screen_text();
        return false;
    };
    if (!shows("Press [Any Key] To Continue")) return false;
    term.send(" ");
    if (!shows("MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay")) return false;
    term.send("C");
    if (!shows("Press [Any Key] To Continue")) return false;
    term.send(" ");
    if (!shows("Mark Scrawlix?! (Y/N)")) return false;
    term.send("y\r");
    if (!shows("Enter your mark!? max. 70 characters")) return false;
    // The door echoes what is typed (the caller's side leaves echoing to the door).
    term.send(mark);
    if (!shows(mark)) return false;
    term.send("\r");
    if (!shows("MORE - [Y]es")) return false;
    term.send("C");
    if (!shows("Press [Any Key] To Continue")) return false;
    EXPECT_TRUE(term.screen_contains(mark)) << term.screen_text();
    EXPECT_TRUE(term.screen_contains("-" + signer)) << term.screen_text();
    term.send(" ");
    return true;
}

} // namespace e2e
