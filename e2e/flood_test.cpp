// Bad input from the caller: binary garbage, NUL bytes, escape sequences, DEL, Enter sent as
// CR LF and as CR NUL the way telnet sends it, and a megabyte of line noise at full speed while
// the door is writing. Nothing breaks, the ring keeps the newest bytes (so an abort key sent
// last still acts), and the wall only ever receives what the line editor accepts.
#include "caller.h"
#include "remote_flow.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace e2e::remote {
namespace {

// Bytes without a short period; `avoid` never occurs (each is replaced by the next byte up).
std::string noise(size_t n, uint32_t seed, std::string_view avoid) {
    std::string out(n, '\0');
    for (char& c : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        auto b = static_cast<unsigned char>(seed >> 24);
        while (avoid.find(static_cast<char>(b)) != std::string_view::npos) ++b;
        c = static_cast<char>(b);
    }
    return out;
}

// What the line editor makes of the bytes as the mark: printable bytes up to 70 kept as typed,
// BS or DEL (Backspace on today's terminals) erasing the last, everything else ignored, the line
// ending at CR, trailing blanks gone.
std::string as_the_editor_takes_it(std::string_view typed) {
    std::string buffer(70, ' ');
    size_t pos = 0;
    for (unsigned char b : typed) {
        if (b == 13) break;
        if (b == 8 || b == 127) {
            if (pos > 0) buffer[--pos] = ' ';
        } else if (b >= 32 && b <= 126 && pos < buffer.size()) {
            buffer[pos++] = static_cast<char>(b);
        }
    }
    buffer.erase(buffer.find_last_not_of(' ') + 1);
    return buffer;
}

class FloodTest : public testing::TestWithParam<Wiring> {};

TEST_P(FloodTest, TheWallOnlyEverReceivesWhatTheLineEditorAccepts) {
    RemoteSession session(GetParam());
    session.set_line("DOOR.SYS", 21, "0");
    const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question));
    // Enter as CR LF: the LF that stays behind is no key for the mark.
    caller.say("y\r\n");
    ASSERT_TRUE(caller.expect(MarkPrompt));
    // Less than the ring holds, so every byte reaches the editor; no CR before the end.
    std::string typed = noise(400, 0x2545F491u, "\r") + "\x1b[A\x1b[2J\x7f\x7f" +
                        std::string("\0\0", 2) + noise(400, 0x9E3779B9u, "\r") + "ok";
    const std::string mark = as_the_editor_takes_it(typed);
    ASSERT_FALSE(mark.empty());
    // Enter as CR NUL, as telnet sends it.
    caller.say(typed + std::string("\r\0", 2));
    ASSERT_TRUE(caller.expect(Pause)) << session.caller().screen().screen_text();
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Goodbye));
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"), wall + mark + "\r\n-DEMO CALLER\r\n");
}

TEST_P(FloodTest, AMegabyteOfNoiseWhileTheWallGoesOutLeavesTheAbortKeyWorking) {
    RemoteSession session(GetParam());
    session.set_line("DOOR.SYS", 21, "0");
    const std::string wall = harness::ansi_wall(1 << 20);
    std::ofstream(session.dir() / "SKRIBO.ASC", std::ios::binary) << wall;
    const std::string last_line = harness::ansi_wall_line(0).substr(0, 40) + "LAST LINE";
    std::ofstream(session.dir() / "SKRIBO.ASC", std::ios::binary | std::ios::app)
        << last_line << "\r\n";
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(Pause));
    // The caller stops reading, so the door is writing the wall all the while; a megabyte of
    // noise comes in at full speed, Ctrl-X (an abort key) last of all.
    session.caller().hold(true);
    caller.say(" ");
    std::this_thread::sleep_for(100ms);
    caller.say(noise(1 << 20, 0x1234567u, std::string("\x0b\x18", 2)) + "\x18");
    session.caller().hold(false);
    // Of the noise only the newest 1199 bytes are kept, and the door takes one at every line:
    // Ctrl-X stops the wall long before its last line, either at once (the display's own
    // abort check took it) or with a MORE prompt (the continuous output's check did).
    const int stop = caller.expect_one_of({Pause, More}, 20s);
    ASSERT_GE(stop, 0) << session.caller().received().size() << " bytes received\n"
                       << session.caller().screen().screen_text();
    EXPECT_EQ(session.caller().received().find("LAST LINE"), std::string::npos);
    if (stop == 1) {
        caller.say("N");
        ASSERT_TRUE(caller.expect(Pause)) << session.caller().screen().screen_text();
        EXPECT_EQ(session.caller().received().find("LAST LINE"), std::string::npos);
    }
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question));
    caller.say("N\r");
    ASSERT_TRUE(caller.expect(Later + Pause, 20s));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Goodbye));
    EXPECT_EQ(session.wait_exit(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Line, FloodTest,
                         testing::Values(Wiring::Device, Wiring::StdioSocket, Wiring::StdioPipes),
                         WiringTestName());

} // namespace
} // namespace e2e::remote
