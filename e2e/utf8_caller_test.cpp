// A caller whose terminal speaks UTF-8, with SCRAWLIX_CHARSET=utf-8, on a device, on standard
// input and output, and on telnet (a socket of the BBS's and the door's own standard input and
// output): what the caller's terminal (libvterm reading UTF-8, fed the bytes as they came)
// shows of the banner, the wall's frame and shades, the name from DOOR.SYS with a code page 437
// letter and the wall's no-break space (byte 255); every byte UTF-8, the escape sequences as a
// code page 437 caller gets them, no 255 on a telnet line; what the caller types with
// characters the code page lacks, pictures of controls, malformed bytes and a character split
// across two reads; and the wall file, byte for byte code page 437, with the mark in it.
#include "caller.h"
#include "remote_flow.h"
#include "sysop_screens.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e::remote {
namespace {

// Whether `s` is UTF-8 throughout: whole characters in their shortest forms, no surrogates.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80                 ? 1
                           : b >= 0xC2 && b <= 0xDF ? 2
                           : b >= 0xE0 && b <= 0xEF ? 3
                           : b >= 0xF0 && b <= 0xF4 ? 4
                                                    : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t ch = len == 1 ? b : b & (0x3F >> (len - 1));
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            ch = ch << 6 | (c & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ch < least[len] || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Every ESC begins a whole control sequence: "[", parameter bytes, a final byte. Gives the
// first that does not, or "" when all do.
std::string broken_sequence(const std::string& s) {
    for (size_t at = s.find('\x1b'); at != std::string::npos; at = s.find('\x1b', at + 1)) {
        size_t i = at + 1;
        bool whole = i < s.size() && s[i] == '[';
        for (++i; whole && i < s.size() && s[i] >= 0x20 && s[i] <= 0x3F;) ++i;
        whole = whole && i < s.size() && s[i] >= 0x40 && s[i] <= 0x7E;
        if (!whole) return s.substr(at, 12);
    }
    return "";
}

constexpr Wiring Utf8Wirings[] = {Wiring::Device, Wiring::StdioPty, Wiring::Telnet,
                                  Wiring::TelnetStdio};

class Utf8CallerTest : public testing::TestWithParam<Wiring> {};

TEST_P(Utf8CallerTest, TheWallAsMeantAndTheMarkStoredInCodePage437) {
    RemoteSession session(GetParam());
    session.set_env("SCRAWLIX_CHARSET", "utf-8");
    session.caller().terminal_utf8(true);
    session.set_line("DOOR.SYS", 10, "Ren\x82 Dupont");
    // A mark of an older caller with the code page's no-break space in it.
    const std::string wall =
        read_file(session.dir() / "SKRIBO.ASC") + "Wet\xffpaint\r\n-Old Hand\r\n";
    write_file(session.dir() / "SKRIBO.ASC", wall);
    const TermScreen& screen = session.caller().screen();
    Dialogue caller(session);
    session.start();

    // The banner: the same bytes a code page 437 caller gets up to the logo, the logo's full
    // blocks drawn in blue.
    ASSERT_TRUE(caller.expect(Pause)) << screen.screen_text();
    const std::string& got = session.caller().received();
    const std::string start = ClearScreen + ClearScreen + "\r\n\r\n\x1b[0;34m";
    EXPECT_EQ(got.substr(0, start.size()), start);
    const int logo = row_of(screen, "\u2588\u2588");
    ASSERT_GT(logo, 0) << screen.screen_text();
    EXPECT_EQ(screen.colours(logo, col_of(screen, logo, "\u2588")).fg, Blue);

    // The wall: its frame, its shades, the no-break space.
    caller.say(" ");
    ASSERT_TRUE(caller.expect(More)) << screen.screen_text();
    EXPECT_NE(row_of(screen, " \u2584\u2584\u2584\u2584"), 0) << screen.screen_text();
    const int title = row_of(screen, "THE SCRAWLIX WALL  \u00b7  one line each");
    ASSERT_GT(title, 0) << screen.screen_text();
    EXPECT_EQ(col_of(screen, title, "\u2588"), 2);
    EXPECT_EQ(screen.colours(title, col_of(screen, title, "THE")).bg, Blue);
    EXPECT_NE(row_of(screen, " \u2580\u2580\u2580\u2580"), 0) << screen.screen_text();
    EXPECT_NE(row_of(screen, " \u2591\u2592\u2593\u2593\u2592\u2591"), 0) << screen.screen_text();

    // Pictures of Ctrl-X and Ctrl-K are no keys: the MORE prompt waits on, one split across two
    // reads too; then C goes on.
    const size_t at_more = got.size();
    caller.say("\u2191\u2642\xe2\x86");
    session.pump_for(150ms);
    caller.say("\x91");
    session.pump_for(300ms);
    EXPECT_EQ(got.size(), at_more) << "a picture answered the prompt";
    caller.say("C");
    ASSERT_TRUE(caller.expect(Pause)) << screen.screen_text();
    EXPECT_NE(row_of(screen, "Wet\u00a0paint"), 0) << screen.screen_text();

    // The mark: letters the code page has but GETLINE ignores (above 126), one it lacks, a
    // four-byte one, malformed bytes, and é split across two reads; each one key, ignored.
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question)) << screen.screen_text();
    caller.say("y\r");
    ASSERT_TRUE(caller.expect(MarkPrompt)) << screen.screen_text();
    caller.say("A\u00e9B\u20acC\U0001F600D\x80\xff\xc0"
               "E\xc3");
    session.pump_for(150ms);
    caller.say("\xa9"
               "F");
    ASSERT_TRUE(caller.expect("ABCDEF")) << screen.screen_text();
    caller.say("\r");
    ASSERT_TRUE(caller.expect(More)) << screen.screen_text();
    caller.say("C");
    ASSERT_TRUE(caller.expect("ABCDEF\r\n-Ren\u00e9 Dupont\r\n")) << screen.screen_text();
    ASSERT_TRUE(caller.expect(Pause)) << screen.screen_text();
    EXPECT_NE(row_of(screen, "-Ren\u00e9 Dupont"), 0) << screen.screen_text();
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Goodbye)) << screen.screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);

    // All of it UTF-8, sequences whole, no 255 (on telnet: no doubled IAC, no command).
    EXPECT_TRUE(valid_utf8(got));
    EXPECT_EQ(broken_sequence(got), "");
    EXPECT_EQ(got.find('\xff'), std::string::npos);
    EXPECT_EQ(session.caller().commands(), "");
    // The wall stays code page 437, the mark and the name in it.
    EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"), wall + "ABCDEF\r\n-Ren\x82 Dupont\r\n");
    if (PtySession* sysop = session.sysop()) {
        EXPECT_TRUE(sysop->screen_contains("Ren\u00e9 Dupont")) << sysop->screen_text();
    }
}

INSTANTIATE_TEST_SUITE_P(Line, Utf8CallerTest, testing::ValuesIn(Utf8Wirings), WiringTestName());

TEST(Utf8Caller, AnUnknownCharsetIsAMissingPort) {
    RemoteSession session(Wiring::Device);
    session.set_env("SCRAWLIX_CHARSET", "latin-1");
    session.start();
    EXPECT_EQ(session.wait_exit(10s), 0);
    PtySession* sysop = session.sysop();
    EXPECT_TRUE(sysop->screen_contains("Could Not Initialize Communications Port"))
        << sysop->screen_text();
    EXPECT_EQ(session.caller().received(), "");
}

} // namespace
} // namespace e2e::remote
