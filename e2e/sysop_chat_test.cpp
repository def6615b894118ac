// The sysop's chat with a caller on a real line: the door in a pseudo-terminal as the sysop's
// terminal, the caller on a second one wired as COM1. F10 opens the chat; each side's keys show
// on both screens in that side's colour (the sysop's green, the caller's white), lines wrap at
// 76 columns with the word moved whole, the caller's ESC, Ctrl-X and bytes from 128 up are only
// text, and the sysop's ESC ends the chat and lets the session go on.
#include "caller.h"
#include "remote_flow.h"
#include "sysop_screens.h"
#include "wall_sysop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace e2e {
namespace {

using remote::Dialogue;

const std::string Digits70 = [] {
    std::string s;
    for (int i = 0; i < 7; ++i) s += "0123456789";
    return s;
}();

// The chat opened from the banner's pause, both screens showing the greeting.
void open_chat(RemoteSession& session, Dialogue& caller) {
    PtySession& sysop = *session.sysop();
    ASSERT_TRUE(caller.expect(remote::Pause)) << session.caller().screen().screen_text();
    sysop.send(F10);
    // The greeting, its counted line end, and the bell to the caller.
    ASSERT_TRUE(caller.expect("Hi, This is THE SYSOP\r\n\r\n\a")) << sysop.screen_text();
    ASSERT_TRUE(sysop.wait_for_text("Hi, This is THE SYSOP")) << sysop.screen_text();
}

TEST(SysopChat, BothSidesTypeAndSeeEachOtherWithTheWordMovedAt76) {
    RemoteSession session(Wiring::Device);
    PtySession& sysop = *session.sysop();
    const TermScreen& far = session.caller().screen();
    Dialogue caller(session);
    session.start();
    open_chat(session, caller);
    EXPECT_EQ(colour_of(sysop, "Hi, This is THE SYSOP"), BrightCyan);
    EXPECT_EQ(colour_of(far, "Hi, This is THE SYSOP"), BrightCyan);

    // The sysop's words, green on both screens.
    sysop.send("hello from the sysop\r");
    ASSERT_TRUE(caller.expect("hello from the sysop\r\n")) << far.screen_text();
    ASSERT_TRUE(sysop.wait_for_text("hello from the sysop")) << sysop.screen_text();
    EXPECT_EQ(colour_of(sysop, "hello from the sysop"), BrightGreen) << sysop.screen_text();
    EXPECT_EQ(colour_of(far, "hello from the sysop"), BrightGreen) << far.screen_text();

    // The caller's, white on both.
    caller.say("Hi From The Caller\r");
    ASSERT_TRUE(caller.expect("Hi From The Caller\r\n")) << far.screen_text();
    ASSERT_TRUE(sysop.wait_for_text("Hi From The Caller")) << sysop.screen_text();
    EXPECT_EQ(colour_of(sysop, "Hi From The Caller"), White) << sysop.screen_text();
    EXPECT_EQ(colour_of(far, "Hi From The Caller"), White) << far.screen_text();

    // 70 characters, a blank and a word: its sixth letter would be the 77th on the line, so
    // the word and the blank before it leave the line, and the word goes on on the next one.
    // Once from each side.
    const std::string sysop_line = Digits70 + " wrapping here";
    sysop.send(sysop_line + "\r");
    ASSERT_TRUE(caller.expect("wrapping here\r\n")) << far.screen_text();
    ASSERT_TRUE(sysop.wait_for_text("wrapping here")) << sysop.screen_text();
    EXPECT_TRUE(moved_word(sysop, Digits70, "wrapping here")) << sysop.screen_text();
    EXPECT_TRUE(moved_word(far, Digits70, "wrapping here")) << far.screen_text();
    const std::string caller_line = Digits70 + " ALSOWRAPPED too";
    caller.say(caller_line + "\r");
    ASSERT_TRUE(caller.expect("ALSOWRAPPED too\r\n")) << far.screen_text();
    ASSERT_TRUE(sysop.wait_for_text("ALSOWRAPPED too")) << sysop.screen_text();
    EXPECT_TRUE(moved_word(sysop, Digits70, "ALSOWRAPPED too")) << sysop.screen_text();
    EXPECT_TRUE(moved_word(far, Digits70, "ALSOWRAPPED too")) << far.screen_text();

    // The caller's ESC and Ctrl-X end nothing and show nothing; what follows them is text, and
    // bytes from 128 up are code page 437 glyphs on the sysop's terminal, never its controls
    // (0x9B would be a terminal's CSI).
    caller.say("\x1b[2J\x18 ok \xdb\x9b\xb0 end\r");
    ASSERT_TRUE(caller.expect(" end\r\n")) << far.screen_text();
    ASSERT_TRUE(sysop.wait_for_text("[2J ok \u2588\u00a2\u2591 end")) << sysop.screen_text();
    EXPECT_TRUE(sysop.screen_contains("hello from the sysop")) << "the screen was cleared";
    EXPECT_TRUE(far.contains("[2J ok \u2588\u00a2\u2591 end")) << far.screen_text();

    // Caught up: the sysop's ESC ends the chat. The caller's colour goes back to yellow, and
    // the pause the chat broke into takes the CR it gives: the wall comes.
    sysop.send(Esc);
    ASSERT_TRUE(caller.expect("\x1b[0;1;33m")) << far.screen_text();
    ASSERT_TRUE(caller.expect(remote::More)) << far.screen_text();
    ASSERT_TRUE(sysop.wait_for_text(wall::MorePrompt)) << sysop.screen_text();
    caller.say("C");
    ASSERT_TRUE(remote::decline_to_the_end(caller)) << far.screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_TRUE(same_settings(sysop.settings(), fresh_settings()));
}

// At a page length of 0 every line end is a page end with NonStop set: both sides type lines
// as fast as they can, and the sysop ends the chat with ESC right after Enter. Nothing is lost
// and the ESC is not swallowed.
TEST(SysopChat, FastTypingOnBothSidesAtPageLengthZeroLosesNothing) {
    RemoteSession session(Wiring::Device);
    session.set_line("DOOR.SYS", 21, "0");
    PtySession& sysop = *session.sysop();
    const TermScreen& far = session.caller().screen();
    Dialogue caller(session);
    session.start();
    open_chat(session, caller);
    const size_t chat_from = caller.at();

    std::string sysop_keys, caller_keys;
    for (const char* word : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"})
        sysop_keys += std::string(word) + "\r";
    for (const char* word : {"HOTEL", "INDIA", "JULIET", "KILO", "LIMA", "MIKE", "NOVEMBER"})
        caller_keys += std::string(word) + "\r";
    sysop.send(sysop_keys);
    caller.say(caller_keys);
    // Both sides' keys come on two lines of their own, in no order between them: the sysop's
    // last line and ESC follow once everything typed so far is echoed.
    const auto all_echoed = [&] {
        const std::string got = session.caller().received().substr(chat_from);
        return letters(got, 'a', 'z').size() + letters(got, 'A', 'Z').size() ==
               letters(sysop_keys, 'a', 'z').size() + letters(caller_keys, 'A', 'Z').size();
    };
    for (int i = 0; i < 1000 && !all_echoed(); ++i) session.pump_for(10ms);
    ASSERT_TRUE(all_echoed()) << session.caller().received().substr(chat_from);
    sysop.send("oscar\r" + Esc);
    ASSERT_TRUE(caller.expect("\x1b[0;1;33m")) << far.screen_text();
    const std::string chat = session.caller().received().substr(chat_from, caller.at() - chat_from);
    EXPECT_EQ(letters(chat, 'a', 'z'), "alphabravocharliedeltaechofoxtrotgolfoscar") << chat;
    EXPECT_EQ(letters(chat, 'A', 'Z'), "HOTELINDIAJULIETKILOLIMAMIKENOVEMBER") << chat;
    EXPECT_EQ(line_ends(chat), 15u) << chat;
    EXPECT_EQ(chat.find("MORE"), std::string::npos) << chat;

    // The session goes on, without page prompts.
    ASSERT_TRUE(remote::decline_to_the_end(caller)) << far.screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_TRUE(same_settings(sysop.settings(), fresh_settings()));
}

// The chat's minutes go back to the caller. A grant of one minute runs out 30 seconds into the
// session (1 - 30/60 rounds to 0), and the time cannot run out while the chat runs; a chat of
// 31 seconds gives one minute back (31/60 rounds to 1), so the session goes on after it. This
// needs the door's own clock to pass half a minute, so it waits that long.
TEST(SysopChat, TheChatsMinutesAreGivenBack) {
    RemoteSession session(Wiring::Device);
    session.set_line("DOOR.SYS", 18, "60");
    session.set_line("DOOR.SYS", 19, "1");
    PtySession& sysop = *session.sysop();
    const TermScreen& far = session.caller().screen();
    Dialogue caller(session);
    session.start();
    open_chat(session, caller);
    sysop.send("a long chat");
    session.pump_for(31s);
    sysop.send(Esc);
    ASSERT_TRUE(caller.expect("\x1b[0;1;33m")) << far.screen_text();
    // The pause the chat broke into goes on to the wall, and the time has not run out.
    ASSERT_TRUE(caller.expect(remote::More)) << far.screen_text();
    EXPECT_FALSE(far.contains("Your Time Has Expired!")) << far.screen_text();
    EXPECT_FALSE(session.exited());
    caller.say("C");
    ASSERT_TRUE(remote::decline_to_the_end(caller)) << far.screen_text();
    EXPECT_EQ(session.caller().received().find("Your Time Has Expired!"), std::string::npos);
    EXPECT_EQ(session.wait_exit(10s), 0);
}

// The sysop's terminal hangs up in the middle of a chat: no ESC can come from it now, so the
// chat ends as after one, and the session goes on for the caller, headless from here.
TEST(SysopChat, TheSysopsTerminalHangingUpEndsTheChat) {
    RemoteSession session(Wiring::Device);
    const TermScreen& far = session.caller().screen();
    Dialogue caller(session);
    session.start();
    open_chat(session, caller);
    session.sysop()->send("bye for now");
    ASSERT_TRUE(caller.expect("bye for now")) << far.screen_text();
    kill(session.sysop()->pid(), SIGHUP);
    ASSERT_TRUE(caller.expect("\x1b[0;1;33m")) << far.screen_text();
    ASSERT_TRUE(caller.expect(remote::More)) << far.screen_text();
    caller.say("C");
    ASSERT_TRUE(remote::decline_to_the_end(caller)) << far.screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
}

} // namespace
} // namespace e2e
