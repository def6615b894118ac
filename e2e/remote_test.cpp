// A remote caller's whole session, on every way a BBS wires the line (a device, standard input
// and output, a socket of the BBS's or the door's own): what the caller's ANSI
// terminal shows (read through libvterm) and the bytes it receives where they are given: the
// clear screen first, the banner in colour, the wall, the MORE prompt, the question, the echo of
// the mark, the goodbye line; the mark in the wall file; nothing on a headless door's standard
// error; on a device the sysop watching on the local console.
#include "caller.h"
#include "remote_flow.h"
#include "sysop_screens.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e::remote {
namespace {

class RemoteSessionTest : public testing::TestWithParam<Wiring> {};

TEST_P(RemoteSessionTest, TheCallerSeesTheWholeSessionAndLeavesAMark) {
    RemoteSession session(GetParam());
    const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
    const TermScreen& screen = session.caller().screen();
    Dialogue caller(session);
    session.start();

    // The first bytes: start-up's clear screen, the main flow's, two line ends, then blue.
    ASSERT_TRUE(caller.expect(Pause)) << screen.screen_text();
    const std::string& got = session.caller().received();
    const std::string start = ClearScreen + ClearScreen + "\r\n\r\n\x1b[0;34m";
    EXPECT_EQ(got.substr(0, start.size()), start);
    // The logo in CP437 full blocks, drawn in blue.
    const int logo = row_of(screen, "\u2588");
    ASSERT_GT(logo, 0) << screen.screen_text();
    EXPECT_EQ(screen.colours(logo, col_of(screen, logo, "\u2588")).fg, Blue);
    EXPECT_NE(row_of(screen, "Press [Any Key] To Continue"), 0) << screen.screen_text();

    // The wall, its ANSI header in its own colours, stopped at the drop file's page length.
    caller.say(" ");
    ASSERT_TRUE(caller.expect(More)) << screen.screen_text();
    const int title = row_of(screen, "THE SCRAWLIX WALL");
    ASSERT_GT(title, 0) << screen.screen_text();
    const CellColours title_colours =
        screen.colours(title, col_of(screen, title, "THE SCRAWLIX WALL"));
    EXPECT_EQ(title_colours.fg, White);
    EXPECT_EQ(title_colours.bg, Blue);
    EXPECT_NE(row_of(screen, "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay"), 0);
    caller.say("C");
    ASSERT_TRUE(caller.expect(Pause)) << screen.screen_text();
    EXPECT_NE(row_of(screen, "-Moderator Mo"), 0) << screen.screen_text();

    // The question, and the mark echoed in bright white as it is typed.
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question)) << screen.screen_text();
    // The clear screen before it homed the caller's terminal, a VT-style one too: the question
    // stands on the first row, as on the sysop's screen.
    EXPECT_EQ(row_of(screen, "Mark Scrawlix?! (Y/N)"), 1) << screen.screen_text();
    for (size_t at = got.find("\x1b[2J"); at != std::string::npos; at = got.find("\x1b[2J", at + 1))
        EXPECT_EQ(got.compare(at, ClearScreen.size(), ClearScreen), 0) << "a clear at " << at;
    caller.say("y\r");
    ASSERT_TRUE(caller.expect(MarkPrompt)) << screen.screen_text();
    caller.say("Hello from afar");
    ASSERT_TRUE(caller.expect("Hello from afar")) << screen.screen_text();
    const int typed = row_of(screen, "Hello from afar");
    ASSERT_GT(typed, 0) << screen.screen_text();
    EXPECT_EQ(screen.colours(typed, 1).fg, White);
    EXPECT_EQ(screen.cursor(), std::make_pair(typed, 16));

    // The wall again with the mark at its end, the last pause, the goodbye.
    caller.say("\r");
    ASSERT_TRUE(caller.expect(More)) << screen.screen_text();
    caller.say("C");
    ASSERT_TRUE(caller.expect("Hello from afar\r\n-DEMO CALLER\r\n")) << screen.screen_text();
    ASSERT_TRUE(caller.expect(Pause)) << screen.screen_text();
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Goodbye)) << screen.screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_NE(row_of(screen, "Returning to Scrawlix Demo BBS."), 0) << screen.screen_text();
    const int goodbye = row_of(screen, "Returning to");
    EXPECT_EQ(screen.colours(goodbye, 1).fg, BrightYellow);
    EXPECT_EQ(got.size(), caller.at()) << "nothing after the goodbye line";
    EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"),
              wall + "Hello from afar\r\n-DEMO CALLER\r\n");
    // On telnet the door starts no negotiation of its own: the caller asked for nothing.
    EXPECT_EQ(session.caller().commands(), "");

    if (PtySession* sysop = session.sysop()) {
        // The sysop watched it all on the local console, the caller's name in the status bar.
        EXPECT_TRUE(sysop->screen_contains("Returning to Scrawlix Demo BBS."))
            << sysop->screen_text();
        EXPECT_TRUE(sysop->screen_contains(" 1 (38400) DEMO CALLER")) << sysop->screen_text();
    } else {
        // A headless door writes nothing where the caller or the BBS would read it.
        EXPECT_EQ(session.door_stderr(), "");
    }
}

TEST_P(RemoteSessionTest, ADeclinedMarkShowsTheWallAgainAndLeavesItAlone) {
    RemoteSession session(GetParam());
    session.set_line("DOOR.SYS", 21, "0"); // no page prompts
    const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
    const TermScreen& screen = session.caller().screen();
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(Pause)) << screen.screen_text();
    caller.say("x");
    ASSERT_TRUE(caller.expect(Pause)) << screen.screen_text();
    caller.say("x");
    ASSERT_TRUE(caller.expect(Question)) << screen.screen_text();
    // The answer is folded to upper case and echoed so.
    caller.say("n\r");
    ASSERT_TRUE(caller.expect("N\r\n")) << screen.screen_text();
    ASSERT_TRUE(caller.expect(wall)) << "the wall, byte for byte";
    ASSERT_TRUE(caller.expect(Later)) << screen.screen_text();
    ASSERT_TRUE(caller.expect(Pause)) << screen.screen_text();
    caller.say("x");
    ASSERT_TRUE(caller.expect(Goodbye)) << screen.screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"), wall);
}

INSTANTIATE_TEST_SUITE_P(Line, RemoteSessionTest, testing::ValuesIn(AllWirings), WiringTestName());
// The caller on a socket of the BBS's or of the door's own.
INSTANTIATE_TEST_SUITE_P(Socket, RemoteSessionTest, testing::ValuesIn(SocketWirings),
                         WiringTestName());

} // namespace
} // namespace e2e::remote
