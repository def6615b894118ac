// A caller on a pseudo-terminal of the test's (a telnet client, or the door on standard input
// and output) going through a whole session of the demo wall and leaving a mark: the prompts as
// the caller's screen shows them, read through libvterm.
#pragma once

#include "pty_session.h"

#include <chrono>
#include <string>

namespace e2e {

// The last row of the screen with anything on it.
std::string last_row(const PtySession& term);
// Reads the output until the last row holds `text`; false at the timeout.
bool prompt_shows(PtySession& term, const std::string& text, std::chrono::milliseconds timeout);
// From the door's first page to its goodbye: through the wall, "Y" to the question, `mark`
// typed and sent, the wall again with the mark and `signer` on it. A gtest failure names the
// prompt that did not come; false then.
bool leave_a_mark(PtySession& term, const std::string& mark, const std::string& signer,
                  std::chrono::milliseconds step = std::chrono::seconds(15));

} // namespace e2e
