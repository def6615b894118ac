// A caller on a socket (whose whole session remote_test.cpp runs on every socket wiring too): a
// wall whose bytes 255 arrive as their glyph on every socket wiring (telnet:3 on a loopback
// connection, socket:3 on a socket pair, tcp: to a port the test listens on, telnet:0 as
// standard input and output), and a telnet caller who sends commands between every keystroke.
#include "caller.h"
#include "remote_flow.h"
#include "sysop_screens.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace e2e::remote {
namespace {

const std::string IAC(1, '\xff');

// Through the whole session to the goodbye, leaving `mark`; false where a prompt never came.
bool leave_a_mark(Dialogue& caller, const std::string& mark) {
    if (!caller.expect(Pause)) return false;
    caller.say(" ");
    if (!caller.expect(More)) return false;
    caller.say("C");
    if (!caller.expect(Pause)) return false;
    caller.say(" ");
    if (!caller.expect(Question)) return false;
    caller.say("y\r");
    if (!caller.expect(MarkPrompt)) return false;
    caller.say(mark);
    if (!caller.expect(mark)) return false;
    caller.say("\r");
    if (!caller.expect(More)) return false;
    caller.say("C");
    if (!caller.expect(mark + "\r\n-DEMO CALLER\r\n")) return false;
    if (!caller.expect(Pause)) return false;
    caller.say(" ");
    return caller.expect(Goodbye);
}

class SocketSessionTest : public testing::TestWithParam<Wiring> {};

TEST_P(SocketSessionTest, AWallWithBytes255ShowsThemAsTheirGlyph) {
    RemoteSession session(GetParam());
    session.set_line("DOOR.SYS", 21, "0"); // no page prompts
    // 255 alone, doubled, at a line's end, and before what would be a command.
    const std::string wall = "A\xff"
                             "B\r\n\xff\xff\xff\r\nC" +
                             IAC + "\xfb\x01" + "D\r\nEnds in\xff\r\n";
    std::ofstream(session.dir() / "SKRIBO.ASC", std::ios::binary) << wall;
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(wall)) << "the wall, byte for byte";
    ASSERT_TRUE(caller.expect(Pause));
    const TermScreen& screen = session.caller().screen();
    // Code page 437's 255 is a no-break space.
    EXPECT_NE(row_of(screen, "A\u00a0B"), 0) << screen.screen_text();
    EXPECT_NE(row_of(screen, "\u00a0\u00a0\u00a0"), 0) << screen.screen_text();
    EXPECT_NE(row_of(screen, "C\u00a0\u221aD"), 0) << screen.screen_text();
    EXPECT_EQ(session.caller().commands(), "");
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question));
    caller.say("N\r");
    ASSERT_TRUE(decline_to_the_end(caller));
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"), wall);
}

INSTANTIATE_TEST_SUITE_P(Line, SocketSessionTest, testing::ValuesIn(SocketWirings),
                         WiringTestName());

// ---- Telnet between every keystroke ----

// What a busy telnet client may send: options already on asked for again, the window size
// (columns 255, so a doubled IAC inside the subnegotiation), the terminal type, go-ahead, no
// operation, interrupt and break; a request the door refuses once, a demand it agrees to.
std::string between_keys() {
    return IAC + "\xf1" +                                                                  // NOP
           IAC + "\xfa\x1f" + "\0" + IAC + IAC + std::string("\0\x19", 2) + IAC + "\xf0" + // NAWS
           IAC + "\xfb\x1f" +                                                // WILL NAWS (on)
           IAC + "\xfd\x01" +                                                // DO ECHO (on)
           IAC + "\xfa\x18" + std::string("\0", 1) + "ANSI" + IAC + "\xf0" + // TTYPE IS ANSI
           IAC + "\xf9" +                                                    // GA
           IAC + "\xf4" + IAC + "\xf3" +                                     // IP, BRK
           IAC + "\xfd\x05" + // DO STATUS: refused once
           IAC + "\xfb\x27";  // WILL NEW-ENVIRON: once
}

class TelnetKeysTest : public testing::TestWithParam<Wiring> {};

TEST_P(TelnetKeysTest, CommandsBetweenEveryKeystrokeNeverReachTheDoorAsKeys) {
    RemoteSession session(GetParam());
    const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
    Dialogue caller(session);
    session.caller().between_keys(between_keys());
    session.start();
    const std::string mark = "Typed between commands, 80 by 25";
    ASSERT_TRUE(leave_a_mark(caller, mark)) << session.caller().screen().screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"), wall + mark + "\r\n-DEMO CALLER\r\n");
    // Each refusal once, however often the request came; nothing else was answered.
    EXPECT_EQ(session.caller().commands(), IAC + "\xfc\x05" + IAC + "\xfe\x27");
}

INSTANTIATE_TEST_SUITE_P(Line, TelnetKeysTest, testing::Values(Wiring::Telnet, Wiring::TelnetStdio),
                         WiringTestName());

} // namespace
} // namespace e2e::remote
