// What today's terminals send and today's callers type: Backspace as DEL (127) takes back a
// typed character at the question and in the mark, from a telnet client we did not write
// (Debian's telnet through the telnet node) and from the sysop's keyboard; and after the mark
// the wall's MORE prompts take lower-case answers.
#include "caller.h"
#include "door_dir.h"
#include "pty_caller_flow.h"
#include "pty_session.h"
#include "remote_flow.h"
#include "telnet_to_node.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

TEST(Typing, DebiansTelnetTakesBackTyposAndAnswersMoreInLowerCase) {
    if (!have_telnet_client()) GTEST_SKIP() << "no telnet client (package telnet)";
    TelnetToNode call;
    ASSERT_TRUE(call.started());
    PtySession& term = call.term;
    const fs::path& door_dir = call.door_dir;
    const std::string& wall = call.wall;
    const auto shows = [&](const std::string& text) {
        const bool shown = prompt_shows(term, text, 15s);
        EXPECT_TRUE(shown) << "no \"" << text << "\":\n" << term.screen_text();
        return shown;
    };

    // Each prompt, and what the caller types at it; "n" at the question, then Backspace: the
    // answer is taken back, and "y" is the answer.
    const std::pair<const char*, const char*> to_the_question[] = {
        {"Your name:", "Pty Person\r"},
        {"Press [Any Key] To Continue", " "},
        {"MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay", "c"},
        {"Press [Any Key] To Continue", " "},
        {"Mark Scrawlix?! (Y/N)", "n"},
    };
    for (const auto& [prompt, typed] : to_the_question) {
        ASSERT_TRUE(shows(prompt));
        term.send(typed);
    }
    // Its echo, alone on the row below the question.
    for (const auto until = std::chrono::steady_clock::now() + 15s;
         last_row(term).rfind("N ", 0) != 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << term.screen_text();
        term.pump(20ms);
    }
    term.send("\x7f");
    ASSERT_TRUE(shows("Mark Scrawlix?! (Y/N)")) << "the N is gone again";
    term.send("y\r");
    ASSERT_TRUE(shows("Enter your mark!? max. 70 characters"));
    term.send("Helo");
    ASSERT_TRUE(shows("Helo"));
    term.send("\x7flo there\r");
    // The mark has kept its case; the MORE prompt of the wall after it takes a lower-case "c".
    ASSERT_TRUE(shows("MORE - [Y]es"));
    term.send("c");
    ASSERT_TRUE(shows("Press [Any Key] To Continue"));
    EXPECT_TRUE(term.screen_contains("Hello there")) << term.screen_text();
    term.send(" ");
    ASSERT_TRUE(term.wait_for_text("Back at the Scrawlix telnet node. Goodbye!", 15s))
        << term.screen_text();
    EXPECT_GE(term.wait_exit(15s), 0) << term.screen_text();
    EXPECT_EQ(read_file(door_dir / "SKRIBO.ASC"), wall + "Hello there\r\n-Pty Person\r\n");
}

// The sysop's Backspace and the caller's, one after the other in the same mark.
TEST(Typing, TheSysopsBackspaceAndTheCallersTakeBackTheMarksLastCharacter) {
    using namespace remote;
    RemoteSession session(Wiring::Telnet);
    const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
    Dialogue caller(session);
    session.start();
    for (const char* step : {" ", "C", " "}) {
        ASSERT_TRUE(caller.expect(std::string(step) == "C" ? More : Pause));
        caller.say(step);
    }
    ASSERT_TRUE(caller.expect(Question));
    caller.say("y\r");
    ASSERT_TRUE(caller.expect(MarkPrompt));
    caller.say("abc");
    ASSERT_TRUE(caller.expect("abc"));
    session.sysop()->send("\x7f"); // the Backspace key of the sysop's terminal
    ASSERT_TRUE(caller.expect("\b \b"));
    caller.say("\x7f");
    ASSERT_TRUE(caller.expect("\b \b"));
    caller.say("d\r");
    ASSERT_TRUE(caller.expect("d\r\n"));
    for (;;) {
        const int seen = caller.expect_one_of({More, Pause});
        ASSERT_GE(seen, 0) << session.caller().screen().screen_text();
        caller.say(seen == 0 ? "c" : " ");
        if (seen == 1) break;
    }
    ASSERT_TRUE(caller.expect(Goodbye));
    EXPECT_EQ(session.wait_exit(15s), 0);
    EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"), wall + "ad\r\n-DEMO CALLER\r\n");
}

} // namespace
} // namespace e2e
