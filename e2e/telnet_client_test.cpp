// A telnet client we did not write, Debian's telnet, driven in a pseudo-terminal as a person
// would use it, calls the telnet node with the real door: it negotiates with the node, gives a
// name at the node's prompt, goes through the whole session and leaves a mark, and is taken
// back by the node. What the person sees is the client's terminal, read through libvterm.
#include "door_dir.h"
#include "pty_caller_flow.h"
#include "pty_session.h"
#include "telnet_to_node.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

TEST(TelnetClient, DebiansTelnetCompletesASessionWithAMark) {
    if (!have_telnet_client()) GTEST_SKIP() << "no telnet client (package telnet)";
    // The node's door directory: a copy of demo/ with a SCROLL that trims nothing.
    TelnetToNode call;
    ASSERT_TRUE(call.started());
    PtySession& term = call.term;
    const fs::path& door_dir = call.door_dir;
    const std::string& wall = call.wall;

    const auto step = 15s;
    ASSERT_TRUE(prompt_shows(term, "Your name:", step)) << term.screen_text();
    // The node told the client's terminal type and size back: the client answered its asks.
    EXPECT_TRUE(term.screen_contains("Your terminal: XTERM-256COLOR 80x25")) << term.screen_text();
    term.send("Pty Person\r");
    ASSERT_TRUE(leave_a_mark(term, "A real telnet client was here", "Pty Person", step));
    ASSERT_TRUE(term.wait_for_text("Back at the Scrawlix telnet node. Goodbye!", step))
        << term.screen_text();
    // The node hangs up, and the client ends.
    EXPECT_GE(term.wait_exit(step), 0) << term.screen_text();
    EXPECT_TRUE(term.screen_contains("Returning to Scrawlix Demo BBS.")) << term.screen_text();
    EXPECT_EQ(read_file(door_dir / "SKRIBO.ASC"),
              wall + "A real telnet client was here\r\n-Pty Person\r\n");
}

} // namespace
} // namespace e2e
