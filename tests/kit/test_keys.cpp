// Keys as the door takes them: the sysop's hot keys, the caller's bytes, the line editor the
// caller types a mark with, and the tidying of what was typed.
#include "kit_story.h"

#include "scrawlix/status.h"
#include "scrawlix/telvine.h"

#include "scrawlix/machine/serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using harness::DoorRun;
using harness::Outcome;
using namespace std::string_literals;

// How row 24 of the status bar begins in each view, for JOHN Q PUBLIC on COM1 at 38400.
std::string view_head(int view) {
    switch (view) {
    case ViewUserInfo:
        return " 1 (38400) JOHN Q PUBLIC";
    case ViewKeysHelp:
        return "            [F5] = Dos Shell";
    default:
        return " Springfield, USA";
    }
}

using harness::F10;
using harness::F5;
constexpr uint16_t F1 = hw::key_word(59, 0), PgUp = hw::key_word(73, 0),
                   CtrlF10 = hw::key_word(103, 0);
const uint16_t LowerY = hw::key_word_for_char('y');

struct KeyCase {
    const char* story;
    std::string caller; // what the caller sends, or else
    uint16_t key;       // what the sysop presses
    Int keep_case, in_chat;
    int16_t gives;
    Long time_adjust;
    int view_before, view_after;
};

const KeyCase key_cases[] = {
    {"Home brings the user information back", "", harness::Home, 0, 0, -2, 0, ViewKeysHelp,
     ViewUserInfo},
    {"End shows the sysop the keys", "", harness::End, 0, 0, -2, 0, ViewUserInfo, ViewKeysHelp},
    {"PgDn shows the caller's details", "", harness::PgDn, 0, 0, -2, 0, ViewUserInfo, ViewCaller},
    {"Up gives the caller five minutes", "", harness::Up, 0, 0, 0, 5, ViewUserInfo, ViewUserInfo},
    {"Down takes five minutes away", "", harness::Down, 0, 0, 0, -5, ViewUserInfo, ViewUserInfo},
    {"Ctrl-F10 comes through for whoever wants it", "", CtrlF10, 0, 0, 359, 0, ViewUserInfo,
     ViewUserInfo},
    {"ESC comes through", "", harness::Esc, 0, 0, 27, 0, ViewUserInfo, ViewUserInfo},
    {"F10 in a chat gives no key and starts no second chat", "", F10, 0, 1, 0, 0, ViewUserInfo,
     ViewUserInfo},
    {"PgUp is no hot key", "", PgUp, 0, 0, 329, 0, ViewUserInfo, ViewUserInfo},
    {"the sysop's y is folded", "", LowerY, 0, 0, 'Y', 0, ViewUserInfo, ViewUserInfo},
    {"the sysop's y kept with KeepCase", "", LowerY, 1, 0, 'y', 0, ViewUserInfo, ViewUserInfo},
    {"the sysop's y kept in a chat", "", LowerY, 0, 1, 'y', 0, ViewUserInfo, ViewUserInfo},
    {"the caller's y is folded", "y", 0, 0, 0, 'Y', 0, ViewUserInfo, ViewUserInfo},
    {"the caller's y kept with KeepCase", "y", 0, 1, 0, 'y', 0, ViewUserInfo, ViewUserInfo},
    {"the caller's y kept in a chat", "y", 0, 0, 1, 'y', 0, ViewUserInfo, ViewUserInfo},
    {"only a to z are folded", "\xe9", 0, 0, 0, 0xe9, 0, ViewUserInfo, ViewUserInfo},
    {"the caller's NUL is no key", "\0"s, 0, 0, 0, 0, 0, ViewUserInfo, ViewUserInfo},
};

TEST(GetKey, EachKeyDoesWhatItsRowSays) {
    for (const KeyCase& c : key_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        int16_t gave = 99;
        bool all_taken = false;
        Outcome out = door.run([&] {
            story::start_up();
            STATUS(c.view_before);
            Session.KeepCase = c.keep_case;
            Session.InChat = c.in_chat;
            if (c.key != 0)
                story::sysop_presses(door, c.key);
            else
                story::caller_sends(door, c.caller);
            gave = GETKEY();
            all_taken = door.machine.keys_waiting.empty() && COMEMPTY() == 1;
        });
        EXPECT_EQ(gave, c.gives);
        EXPECT_TRUE(all_taken);
        EXPECT_EQ(Session.TimeAdjust, c.time_adjust);
        EXPECT_EQ(out.row(24).rfind(view_head(c.view_after), 0), 0u) << out.row(24);
        EXPECT_EQ(Session.UserInfoShown, c.view_after == ViewUserInfo ? 1 : 0);
        EXPECT_EQ(out.sent, "\x1b[2J\x1b[H"); // no key of the sysop's reaches the caller
    }
}

TEST(GetKey, CallerBytesComeBeforeTheSysopsKeys) {
    DoorRun door;
    story::remote_caller(door);
    std::vector<int16_t> keys;
    std::vector<std::string> heads;
    door.run([&] {
        story::start_up();
        story::caller_sends(door, "xy");
        story::sysop_presses(door, harness::End);
        for (int i = 0; i < 4; ++i) {
            keys.push_back(GETKEY());
            heads.push_back(story::screen_row(24).substr(0, 10));
        }
    });
    // The End key waits in the keyboard buffer until the caller's bytes are all taken.
    EXPECT_EQ(keys, (std::vector<int16_t>{'X', 'Y', -2, 0}));
    EXPECT_EQ(heads[1], view_head(ViewUserInfo).substr(0, 10));
    EXPECT_EQ(heads[2], view_head(ViewKeysHelp).substr(0, 10));
}

TEST(GetKey, LocalModeLeavesTheCallersBytesWaiting) {
    DoorRun door;
    story::remote_caller(door);
    int16_t while_local = 99, afterwards = 99;
    int waiting = 0;
    door.run([&] {
        story::start_up();
        story::caller_sends(door, "q");
        Session.LocalMode = 1;
        while_local = GETKEY();
        waiting = COMEMPTY() == 0;
        Session.LocalMode = 0;
        afterwards = GETKEY();
    });
    EXPECT_EQ(while_local, 0);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(afterwards, 'Q');
}

TEST(GetKey, F8SendsTheCallerBackToTheBbs) {
    DoorRun door;
    story::remote_caller(door);
    door.machine.caller_at(1000, "ab");
    door.machine.key_at(3000, harness::F8);
    Text line(70, ' ');
    Outcome out = door.run([&] {
        story::start_up();
        GETLINE(line);
    });
    EXPECT_EQ(out.how, hw::Ending::Leave);
    // The mark being typed is dropped: no line end for it, straight to the red notice.
    EXPECT_EQ(out.sent, "\x1b[2J\x1b[H\x1b[0;1;37mAB"
                        "\x1b[0;1;31m\r\n\r\nReturning You To The BBS\r\n\x07"
                        "\x1b[0;1;33m\r\n\r\nReturning to Test BBS.\r\n");
    EXPECT_EQ(out.row(3), "Returning You To The BBS");
    EXPECT_EQ(out.attr(3, 1), 0x0C); // bright red
    EXPECT_EQ(out.row(6), "Returning to Test BBS.");
    // Two seconds for the notice, then the goodbye's own second.
    EXPECT_GE(out.ended_ms - 3000, 2000);
    EXPECT_LE(out.ended_ms - 3000, 3000);
}

// Thrown out at a MORE prompt: at page lengths where the notice's line end is a page end
// itself, no second prompt stands between F8 and the return to the BBS.
TEST(GetKey, F8AtAMorePromptLeavesWithoutAnotherPrompt) {
    for (const char* page_length : {"1", "-3", "2"}) {
        SCOPED_TRACE(std::string("page length ") + page_length);
        DoorRun door;
        story::remote_caller(door);
        door.drop[20] = page_length;
        int64_t pressed = 0;
        Outcome out = door.run([&] {
            story::start_up();
            Session.PagingEnabled = 1;
            Session.DisplayMode = 1;
            pressed = door.machine.now_ms() + 5000;
            door.machine.key_at(pressed, harness::F8);
            DISPLAY("Line 1", 0, 1);
            DISPLAY("Line 2", 0, 1);
        });
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_EQ(story::occurrences(out.sent, "MORE - "), 1);
        EXPECT_EQ(story::occurrences(out.sent, "Returning You To The BBS"), 1);
        EXPECT_LE(out.ended_ms - pressed, 3000);
    }
}

// One thing that reaches the door while the line editor waits.
struct Press {
    std::string caller; // bytes from the caller, or
    std::string typed;  // characters the sysop types, or
    uint16_t key = 0;   // one key the sysop presses
};
Press caller(const std::string& bytes) {
    return {bytes, "", 0};
}
Press typed(const std::string& text) {
    return {"", text, 0};
}
Press key(uint16_t word) {
    return {"", "", word};
}

struct LineCase {
    const char* story;
    size_t room;
    Int keep_case;
    std::vector<Press> presses; // 100 ms apart
    std::string line;           // what GETLINE leaves in the buffer
    std::string echo;           // what the caller sees of the typing
    Long time_adjust;
};

const std::string LongRun(75, 'x');

const LineCase line_cases[] = {
    {"Enter at once gives the empty line", 70, 0, {caller("\r")}, "", "", 0},
    {"a one-character line takes one key until BS",
     1,
     0,
     {caller("ab"), caller("\b"), typed("cd\r")},
     "C",
     "A\b \bC",
     0},
    {"a full line takes no more",
     70,
     0,
     {caller(LongRun + "\r")},
     std::string(70, 'X'),
     std::string(70, 'X'),
     0},
    {"BS with nothing typed does nothing", 70, 0, {caller("\b\bhi\r")}, "HI", "HI", 0},
    {"BS erases the last character on both sides",
     70,
     0,
     {typed("abc\b\bd"), caller("\r")},
     "AD",
     "ABC\b \b\b \bD",
     0},
    {"codes outside the printable range are passed over",
     70,
     0,
     {caller("a\x01\x0b\xe9\0"s), key(harness::Esc), key(F1), key(PgUp), caller("b\r")},
     "AB",
     "AB",
     0},
    // Today's terminals send DEL for the Backspace key: from either side it erases as BS does,
    // and is never stored.
    {"DEL from the caller erases as BS does",
     70,
     0,
     {caller("abc\x7f\x7f"), caller("d\r")},
     "AD",
     "ABC\b \b\b \bD",
     0},
    {"DEL from the sysop's keyboard erases too",
     70,
     1,
     {typed("xY\x7f"), caller("z\r")},
     "xz",
     "xY\b \bz",
     0},
    {"DEL with nothing typed does nothing", 70, 0, {caller("\x7f\x7fhi\x7f\r")}, "H", "HI\b \b", 0},
    {"DEL takes back the one character of a full line",
     1,
     0,
     {caller("n\x7fy\r")},
     "Y",
     "N\b \bY",
     0},
    {"the caller's cursor key gives what follows its ESC",
     70,
     0,
     {caller("\x1b[A\r")},
     "[A",
     "[A",
     0},
    {"leading blanks stay, trailing blanks go", 70, 0, {caller("  hi  \r")}, "  HI", "  HI  ", 0},
    {"a new status view sets the typing colour again",
     70,
     0,
     {caller("a"), key(harness::PgDn), caller("b\r")},
     "AB",
     "A\x1b[0;1;37mB",
     0},
    {"the time keys leave the line alone",
     70,
     0,
     {caller("a"), key(harness::Up), key(harness::Up), key(harness::Down), caller("b\r")},
     "AB",
     "AB",
     5},
    {"KeepCase keeps what was typed", 70, 1, {caller("aB"), typed("c\r")}, "aBc", "aBc", 0},
};

TEST(GetLine, TheCallerTypesALine) {
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        int64_t at = 1000;
        for (const Press& p : c.presses) {
            if (!p.caller.empty()) door.machine.caller_at(at, p.caller);
            if (!p.typed.empty()) door.machine.type_at(at, p.typed);
            if (p.key != 0) door.machine.key_at(at, p.key);
            at += 100;
        }
        Text line(c.room, ' ');
        Outcome out = door.run([&] {
            story::start_up();
            Session.KeepCase = c.keep_case;
            GETLINE(line);
        });
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(out.sent, "\x1b[2J\x1b[H\x1b[0;1;37m" + c.echo + "\r\n");
        EXPECT_EQ(out.row(1), c.line); // the sysop saw the same
        EXPECT_EQ(Session.TimeAdjust, c.time_adjust);
    }
}

TEST(GetLine, EndsWithWhatWasTypedAfterTheShellOrTheChat) {
    const struct {
        const char* story;
        std::vector<uint16_t> keys; // the sysop's, after the caller has typed "ab"
    } cases[] = {
        {"F5: the shell", {F5}},
        {"F10: the chat, ended by the sysop's ESC", {F10, harness::Esc}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        door.machine.caller_at(1000, "ab");
        int64_t at = 2000;
        for (uint16_t k : c.keys) door.machine.key_at(at += 1000, k);
        door.machine.caller_at(9000, "cd\r"); // too late: the line has ended
        Text line(70, ' ');
        Outcome out = door.run([&] {
            story::start_up();
            GETLINE(line);
        });
        EXPECT_EQ(line, "AB");
        EXPECT_EQ(out.sent.rfind("\x1b[2J\x1b[H\x1b[0;1;37mAB", 0), 0u);
        EXPECT_EQ(out.sent.substr(out.sent.size() - 2), "\r\n"); // the line editor's own end
    }
}

TEST(CleanStr, CutsTrailingBlanksAndOneTrailingNul) {
    struct {
        std::string in, out;
    } cases[] = {
        {"AB ", "AB"}, {"AB\0"s, "AB"}, {"A\0\0"s, "A\0"s}, {" A", " A"},
        {"", ""},      {"   ", ""},     {"A \0"s, "A"},     {"\0A"s, "\0A"s},
    };
    for (const auto& c : cases) EXPECT_EQ(CLEANSTR(c.in), c.out) << c.in.size();
}

} // namespace
