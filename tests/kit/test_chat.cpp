// The sysop's chat, told as the story of the two people typing: what each types, when, and
// what each then sees; how the lines wrap, how the chat ends, and the minutes given back.
#include "kit_story.h"

#include "scrawlix/dochat.h"
#include "scrawlix/telvine.h"

#include "scrawlix/machine/serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using harness::DoorRun;
using harness::Outcome;

using harness::F10;

const std::string Cyan = "\x1b[0;1;36m", Green = "\x1b[0;1;32m", White = "\x1b[0;1;37m",
                  Yellow = "\x1b[0;1;33m";
// What the caller receives when the chat begins: the greeting with the sysop's name, a counted
// line end and the bell.
const std::string Greeting = Cyan + "\r\n\r\nHi, This is JANE DOE\r\n\r\n\x07";
// The row of the local screen the chat's first line is on, below the greeting.
constexpr int FirstChatRow = 5;
// An hour on: a chat that has not ended by then ends here, so a test that fails does not
// wait for ever.
constexpr int64_t Backstop = 3600000;

std::string erase(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\b \b";
    return s;
}

// A chat the sysop opens with F10 at the line editor 500 ms into a remote session; the test
// scripts what both sides do from then on. Records what GETKEY gave and when the chat ended.
struct Chat {
    DoorRun door;
    int16_t gave = 0;
    int64_t ended_ms = -1;
    Long time_adjust = 0;
    size_t greeted = 0; // how much the caller had received when the greeting was out

    bool ansi;
    explicit Chat(bool with_ansi = true, const char* rate = "38400", bool local = false)
        : ansi(with_ansi) {
        if (!local) story::remote_caller(door, ansi, rate);
        door.machine.key_at(500, F10);
        door.machine.key_at(Backstop, harness::Esc);
    }
    Outcome run(const std::function<void()>& before = {}, const std::function<void()>& after = {}) {
        return door.run([&] {
            story::start_up();
            if (before) before();
            const size_t start = story::mark(door);
            story::clock_at(door, 500);
            gave = GETKEY();
            while (gave == KeyNone) {
                IDLEWAIT();
                gave = GETKEY();
            }
            ended_ms = door.machine.now_ms();
            time_adjust = Session.TimeAdjust;
            greeted = start;
            if (after) after();
        });
    }
    // What the caller received after the greeting.
    std::string after_greeting(const Outcome& out) const {
        const std::string greeting = ansi ? Greeting : Greeting.substr(Cyan.size());
        const std::string sent = out.sent.substr(greeted);
        EXPECT_EQ(sent.rfind(greeting, 0), 0u) << sent;
        return sent.substr(std::min(sent.size(), greeting.size()));
    }
};

// ---- Word wrap

struct WrapCase {
    const char* story;
    bool by_caller;                // typed by the caller, else by the sysop
    std::string typed;             // all of it waiting at once
    std::string echo;              // what both sides are sent for it
    std::vector<std::string> rows; // the chat's lines on the local screen
};

const std::string Line76(76, 'a');
const std::string Run70(70, 'a');

const WrapCase wrap_cases[] = {
    {"76 characters stay on one line", false, Line76, Line76, {Line76, ""}},
    {"the 77th character moves the word it continues",
     false,
     Run70 + " bcdef" + "g",
     Run70 + " bcdef" + erase(6) + "\r\nbcdefg",
     {Run70, "bcdefg"}},
    {"the moved word's length is the new column",
     false,
     Run70 + " bcdef" + "g" + std::string(70, 'h') + "ij",
     Run70 + " bcdef" + erase(6) + "\r\nbcdefg" + std::string(70, 'h') + "\r\nij",
     {Run70, "bcdefg" + std::string(70, 'h'), "ij"}},
    {"a blank at the full line ends the line",
     false,
     Line76 + " b",
     Line76 + "\r\nb",
     {Line76, "b"}},
    {"a run of 76 without a blank: the 77th starts the next line alone",
     false,
     Line76 + "b",
     Line76 + "\r\nb",
     {Line76, "b"}},
    {"a word that follows the blank at the start of a line moves whole",
     false,
     " " + std::string(75, 'c') + "d" + "e",
     " " + std::string(75, 'c') + erase(76) + "\r\n" + std::string(75, 'c') + "d" + "\r\ne",
     {"", std::string(75, 'c') + "d", "e"}},
    {"the blank just before the filling key goes with it",
     false,
     std::string(75, 'a') + " x",
     std::string(75, 'a') + " " + erase(1) + "\r\nx",
     {std::string(75, 'a'), "x"}},
    {"BS right after a blank ends the word: only the filling key moves",
     false,
     Run70 + " \b" + "bcdefg" + "h",
     Run70 + " " + erase(1) + "bcdefg" + "\r\nh",
     {Run70 + "bcdefg", "h"}},
    {"BS inside a word: the word moves as it stands",
     false,
     Run70 + " bcx\bdef" + "g",
     Run70 + " bcx" + erase(1) + "def" + erase(6) + "\r\nbcdefg",
     {Run70, "bcdefg"}},
    {"BS at column 0 sends nothing", false, "\b\bx\r\by", "x\r\ny", {"x", "y"}},
    {"Enter ends the line", false, "one\rtwo", "one\r\ntwo", {"one", "two"}},
    {"the caller's DEL erases like BS",
     true,
     "abc\x7f\x7f"
     "d",
     "abc" + erase(2) + "d",
     {"ad"}},
    {"the caller's 77th character moves the word too",
     true,
     Run70 + " bcdef" + "g",
     Run70 + " bcdef" + erase(6) + "\r\nbcdefg",
     {Run70, "bcdefg"}},
};

TEST(ChatWrap, LinesBreakBetweenWordsAt76Columns) {
    for (const WrapCase& c : wrap_cases) {
        SCOPED_TRACE(c.story);
        Chat chat;
        if (c.by_caller)
            chat.door.machine.caller_at(1000, c.typed);
        else
            chat.door.machine.type_at(1000, c.typed);
        chat.door.machine.key_at(2000, harness::Esc);
        Outcome out = chat.run();
        // The sysop's ESC comes in a pass of its own: green again, then yellow.
        EXPECT_EQ(chat.after_greeting(out),
                  (c.by_caller ? White : Green) + c.echo + Green + Yellow);
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(out.row(FirstChatRow + int(i)), c.rows[i]) << i;
    }
}

// ---- How a chat ends

// Something that reaches the door during the chat.
struct Step {
    int64_t at;
    bool by_caller;
    std::string bytes; // typed locally (one key per character) or sent by the caller
};

struct EndCase {
    const char* story;
    const char* rate;
    std::vector<Step> steps;
    std::string seen;               // what the caller receives after the greeting
    int64_t ends_from, ends_before; // when the chat ends
};

const EndCase end_cases[] = {
    {"the sysop's ESC alone", "38400", {{1000, false, "\x1b"}}, Green + Yellow, 1000, 1100},
    {"the sysop's Ctrl-X alone", "38400", {{1000, false, "\x18"}}, Green + Yellow, 1000, 1100},
    {"keys typed after the sysop's ESC wait for whoever reads next",
     "38400",
     {{1000, false, "ok\x1bno"}},
     Green + "ok" + Yellow,
     1000,
     1100},
    // At 2400 bits per second the green takes 42 ms to send: the caller's bytes arrive while
    // the sysop's burst runs, after its start.
    {"the caller's bytes that come with the sysop's ESC are shown, then the chat ends",
     "2400",
     {{1000, false, "ok\x1b"}, {1010, true, "hi"}},
     Green + "ok" + White + "hi" + Yellow,
     1000,
     1200},
    {"the caller's bytes waiting before the sysop's keys come first, in the sysop's colour",
     "38400",
     {{1000, true, "hi"}, {1000, false, "ok\x1b"}},
     Green + "hiok" + Yellow,
     1000,
     1100},
    {"the caller's ESC ends nothing",
     "38400",
     {{1000, true,
       "a\x1b"
       "b"},
      {5000, false, "\x1b"}},
     White + "ab" + Green + Yellow,
     5000,
     5100},
    {"the caller's Ctrl-X ends nothing",
     "38400",
     {{1000, true, "a\x18"}, {5000, false, "\x1b"}},
     White + "a" + Green + Yellow,
     5000,
     5100},
    {"the caller's ESC served in the sysop's burst stops it but ends nothing",
     "38400",
     {{1000, true, "\x1b"}, {1000, false, "x"}, {5000, false, "\x1b"}},
     Green + Green + "x" + Green + Yellow,
     5000,
     5100},
    {"the caller's Ctrl-X served in the sysop's burst ends nothing either",
     "38400",
     {{1000, true, "\x18"}, {1000, false, "x\x1b"}},
     Green + Green + "x" + Yellow,
     1000,
     1100},
};

TEST(ChatEnd, OnlyTheSysopsEscOrCtrlXOnTheLocalKeyboardEndsIt) {
    for (const EndCase& c : end_cases) {
        SCOPED_TRACE(c.story);
        Chat chat(true, c.rate);
        for (const Step& s : c.steps) {
            if (s.by_caller)
                chat.door.machine.caller_at(s.at, s.bytes);
            else
                chat.door.machine.type_at(s.at, s.bytes);
        }
        Outcome out = chat.run();
        EXPECT_EQ(chat.gave, 13); // the prompt that waited goes on as after Enter
        EXPECT_EQ(chat.after_greeting(out), c.seen);
        EXPECT_GE(chat.ended_ms, c.ends_from);
        EXPECT_LT(chat.ended_ms, c.ends_before);
        EXPECT_EQ(Session.InChat, 0);
    }
}

TEST(ChatEnd, ACallerWhoNeverStopsCannotHoldTheSysopOff) {
    // From the first second on the caller sends a letter every 3 ms, faster than the door can
    // send them back at 2400 bits per second, for a minute; the sysop presses ESC at 2 s.
    Chat chat(true, "2400");
    std::string sequence;
    for (int64_t t = 1000, i = 0; t < 61000; t += 3, ++i) {
        const std::string letter(1, char('a' + i % 26));
        chat.door.machine.caller_at(t, letter);
        sequence += letter;
    }
    chat.door.machine.key_at(2000, harness::Esc);
    std::string waiting;
    int64_t now = 0;
    Outcome out = chat.run({}, [&] {
        now = chat.door.machine.now_ms();
        for (int byte = COMGETCH(); byte >= 0; byte = COMGETCH()) waiting += char(byte);
    });
    EXPECT_EQ(chat.gave, 13);
    EXPECT_LT(chat.ended_ms, 61000);
    // Nothing is lost and nothing changes order: what the chat showed, then what still waits
    // on the line, is every byte that has arrived.
    std::string shown = chat.after_greeting(out);
    for (const std::string& piece : {Green, White, Yellow, std::string("\r\n")}) {
        for (size_t at = shown.find(piece); at != std::string::npos; at = shown.find(piece))
            shown.erase(at, piece.size());
    }
    const size_t arrived = size_t((now - 1000) / 3 + 1);
    ASSERT_EQ(shown.size() + waiting.size(), arrived);
    EXPECT_TRUE(shown + waiting == sequence.substr(0, arrived)); // (too long to print)
    EXPECT_GT(shown.size(), 0u);
}

TEST(ChatEnd, TheSysopsKeyboardGoingEndsIt) {
    // The console the sysop chats from detaches (or the door's terminal hangs up) at 2 s: no
    // ESC can come any more, so the chat ends as after one, and the caller is not left in it.
    Chat chat;
    chat.door.machine.type_at(1000, "hi");
    chat.door.machine.caller_at(1500, "yo");
    chat.door.machine.caller_at(1800, " there?");
    chat.door.machine.call_at(2000, [&] { chat.door.machine.console.keyboard_here = false; });
    Outcome out = chat.run();
    EXPECT_EQ(chat.gave, 13);
    EXPECT_EQ(chat.after_greeting(out), Green + "hi" + White + "yo" + White + " there?" + Yellow);
    EXPECT_GE(chat.ended_ms, 2000);
    EXPECT_LT(chat.ended_ms, 2300);
    EXPECT_EQ(Session.InChat, 0);
}

// ---- Both sides typing

TEST(Chat, WithPageLength0NothingTypedByEitherSideIsLost) {
    // Every line end reaches a page end when pages have no length; no key is taken there.
    Chat chat;
    chat.door.drop[20] = "0";
    chat.door.machine.caller_at(1000, "abc\rdef\r");
    chat.door.machine.type_at(1000, "uvw\rxyz\r");
    chat.door.machine.caller_at(1500, "ghi\r");
    chat.door.machine.type_at(2000, "bye\r\x1b"); // ESC right after Enter
    Outcome out = chat.run();
    EXPECT_LT(chat.ended_ms, 2100);
    // The caller's bytes that waited when the sysop's burst began come first, in green.
    EXPECT_EQ(chat.after_greeting(out), Green + "abc\r\ndef\r\nuvw\r\nxyz\r\n" + White + "ghi\r\n" +
                                            Green + "bye\r\n" + Yellow);
    const char* rows[] = {"abc", "def", "uvw", "xyz", "ghi", "bye"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out.row(FirstChatRow + i), rows[i]);
}

TEST(Chat, EachSideIsShownInItsColourOnBothScreens) {
    for (bool ansi : {true, false}) {
        SCOPED_TRACE(ansi ? "ANSI" : "plain");
        Chat chat(ansi);
        chat.door.machine.type_at(1000, "Hi");
        chat.door.machine.caller_at(1500, "yo\x82\x9b\xff");
        chat.door.machine.key_at(2000, harness::Esc);
        Outcome out = chat.run({}, [] { LOCALWRITE("z"); }); // what follows the chat
        const std::string seen = chat.after_greeting(out);
        if (ansi) {
            EXPECT_EQ(seen, Green + "Hi" + White + "yo\x82\x9b\xff" + Green + Yellow + "z");
        } else {
            EXPECT_EQ(seen, "Hiyo\x82\x9b\xff"
                            "z");
        }
        // The sysop's screen has what the caller has: code page 437 glyphs, never raw bytes.
        EXPECT_EQ(out.row(3), "Hi, This is JANE DOE");
        EXPECT_EQ(out.row(FirstChatRow), "Hiyo\x82\x9b\xff"
                                         "z");
        // Without ANSI nobody's colour changes: the local screen keeps the one it had.
        const uint8_t cyan = 0x0B, green = 0x0A, white = 0x0F, yellow = 0x0E,
                      plain = out.attr(FirstChatRow, 8);
        EXPECT_EQ(out.attr(3, 1), ansi ? cyan : plain);
        for (int col = 1; col <= 2; ++col)
            EXPECT_EQ(out.attr(FirstChatRow, col), ansi ? green : plain);
        for (int col = 3; col <= 7; ++col)
            EXPECT_EQ(out.attr(FirstChatRow, col), ansi ? white : plain);
        EXPECT_EQ(out.attr(FirstChatRow, 8), ansi ? yellow : plain);
    }
}

TEST(Chat, TheSysopsHotKeysWorkInsideIt) {
    Chat chat;
    chat.door.machine.type_at(1000, "a");
    for (uint16_t key : {harness::End, harness::Up, harness::Up, F10})
        chat.door.machine.key_at(1000, key);
    chat.door.machine.type_at(1000, "b\x1b");
    Outcome out = chat.run();
    EXPECT_EQ(chat.after_greeting(out), Green + "ab" + Yellow); // F10 starts no second chat
    EXPECT_EQ(chat.time_adjust, 10);
    EXPECT_EQ(out.row(24).rfind("            [F5] = Dos Shell", 0), 0u) << out.row(24);
    EXPECT_EQ(out.row(FirstChatRow), "ab");
}

TEST(Chat, InALocalSessionOnlyTheSysopTypes) {
    Chat chat(true, "38400", true);
    chat.door.machine.type_at(1000, "local\x1b");
    Outcome out = chat.run();
    EXPECT_EQ(chat.gave, 13);
    EXPECT_EQ(out.sent, "");
    EXPECT_EQ(out.row(FirstChatRow), "local");
    EXPECT_LT(chat.ended_ms, 1100);
}

TEST(Chat, WaitsForInputBetweenPasses) {
    // A chat of ten idle minutes gives up the processor between its passes and wakes only when
    // something is due: once a second to look at a serial port's carrier, else for the status
    // bar's clock once a minute. The sysop's ESC still ends it at once.
    for (const bool serial_port : {true, false}) {
        SCOPED_TRACE(serial_port ? "a serial port" : "a line without a rate");
        Chat chat;
        chat.door.machine.line.own_rate = serial_port;
        chat.door.machine.key_at(600500, harness::Esc);
        chat.run();
        EXPECT_GE(chat.ended_ms, 600500);
        EXPECT_LT(chat.ended_ms, 600600);
        const int64_t most = serial_port ? 600 + 10 : 10 + 5;
        EXPECT_LE(chat.door.machine.waits, most);
        EXPECT_GE(chat.door.machine.waits, serial_port ? 600 - 10 : 5);
    }
}

TEST(Chat, PagingIsBackAsItWasAfterwards) {
    for (Int paging : {0, 1}) {
        Chat chat;
        chat.door.machine.type_at(1000, "\x1b");
        Int after = -1, in_chat = -1;
        chat.run([&] { Session.PagingEnabled = paging; },
                 [&] {
                     after = Session.PagingEnabled;
                     in_chat = Session.InChat;
                 });
        EXPECT_EQ(after, paging);
        EXPECT_EQ(in_chat, 0);
    }
}

TEST(Chat, TheTimeLimitWaitsUntilTheChatEnds) {
    // One minute granted, a chat of ten: the time runs out only when the chat ends, since the
    // sysop took five minutes away during it.
    Chat chat;
    chat.door.drop[18] = "1";
    chat.door.machine.key_at(1000, harness::Down);
    chat.door.machine.key_at(600500, harness::Esc);
    Outcome out = chat.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(chat.ended_ms, -1); // GETKEY never came back
    EXPECT_GE(out.ended_ms, 600500);
    EXPECT_TRUE(out.shows("Your Time Has Expired!")) << out.text();
    EXPECT_EQ(Session.TimeAdjust, 10 - 5);
}

} // namespace
