// The page prompts as a caller meets them: a file going out line by line with the MORE prompt
// at every page end, the abort keys while it runs without stops, the sysop's keys acting between
// lines, and the press-any-key pause.
#include "kit_story.h"

#include "scrawlix/status.h"
#include "scrawlix/telvine.h"

#include "scrawlix/machine/serial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using harness::DoorRun;
using harness::Outcome;
using namespace std::string_literals;

const std::string MoreColour = "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN"
                               "\x1b[33m]o, [\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR"
                               "\x1b[33m]edisplay\x1b[0m ";
const std::string MorePlain = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";
const std::string PauseColour = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
const std::string PausePlain = "Press [Any Key] To Continue ";

std::string erase_units(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\b \b";
    return s;
}

std::string label(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "Line %02d", n);
    return text;
}

// The paging fields as the text file display sets them before a file's first line.
void begin_file_display(Int page_length, Int display_mode) {
    Session.PagingEnabled = 1;
    Session.DisplayMode = display_mode;
    Session.PageLength = page_length;
    Session.LineCount = 0;
    Session.NonStop = 0;
    Session.StopRequest = 0;
    Session.RedisplayRequest = 0;
}

// Lines of a file going out, each ended through NEWLINE as the display ends them; the display
// stops when the caller answered N. Gives the number of the last line sent.
int send_lines(int from, int to) {
    int last = from - 1;
    for (int n = from; n <= to; ++n) {
        DISPLAY(label(n), 0, 1);
        last = n;
        if (Session.StopRequest) break;
    }
    return last;
}

// The number of the line each MORE prompt stood behind.
std::vector<int> prompts_after(const std::string& sent) {
    std::vector<int> lines;
    for (size_t at = sent.find("MORE - "); at != std::string::npos;
         at = sent.find("MORE - ", at + 1)) {
        size_t line = sent.rfind("Line ", at);
        lines.push_back(line == std::string::npos ? 0 : std::stoi(sent.substr(line + 5, 2)));
    }
    return lines;
}

struct Answer {
    int64_t ms;
    std::string caller;
};

struct MoreCase {
    const char* story;
    Int keep_case;
    std::vector<Answer> answers;
    std::vector<int> prompts_after;
    int last_line;
    Int stop, non_stop, redisplay;
};

const MoreCase more_cases[] = {
    {"Y goes on a page at a time", 0, {{5000, "Y"}, {6000, "Y"}}, {24, 48}, 60, 0, 0, 0},
    {"a blank goes on", 0, {{5000, " "}, {6000, " "}}, {24, 48}, 60, 0, 0, 0},
    {"Enter goes on", 0, {{5000, "\r"}, {6000, "\r"}}, {24, 48}, 60, 0, 0, 0},
    {"N stops the file", 0, {{5000, "N"}}, {24}, 24, 1, 0, 0},
    {"C lets the rest run without stops", 0, {{5000, "C"}}, {24}, 60, 0, 1, 0},
    {"R asks for the file again", 0, {{5000, "R"}, {6000, "Y"}}, {24, 48}, 60, 0, 0, 1},
    {"lower-case answers count as upper case",
     0,
     {{5000, "y"}, {6000, "n"}},
     {24, 48},
     48,
     1,
     0,
     0},
    {"with KeepCase lower case is no answer",
     1,
     {{5000, "y"}, {6000, "n"}, {7000, "N"}},
     {24},
     24,
     1,
     0,
     0},
    {"other keys are passed over",
     0,
     {{5000, "x\x1b"
             "5"},
      {6000, "N"}},
     {24},
     24,
     1,
     0,
     0},
    {"Ctrl-K waiting at a page end brings the prompt back after C",
     0,
     {{5000, "C"}, {5020, "\x0b"}, {8000, "Y"}},
     {24, 48},
     60,
     0,
     0,
     0},
};

TEST(MoreCheck, TheCallerAnswersTheMorePrompt) {
    for (const MoreCase& c : more_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        for (const Answer& a : c.answers) door.machine.caller_at(a.ms, a.caller);
        int last = 0;
        Outcome out = door.run([&] {
            story::start_up();
            Session.KeepCase = c.keep_case;
            begin_file_display(24, 1);
            last = send_lines(1, 60);
        });
        EXPECT_EQ(prompts_after(out.sent), c.prompts_after);
        EXPECT_EQ(last, c.last_line);
        EXPECT_EQ(Session.StopRequest, c.stop);
        EXPECT_EQ(Session.NonStop, c.non_stop);
        EXPECT_EQ(Session.RedisplayRequest, c.redisplay);
        EXPECT_FALSE(out.shows("MORE")); // every prompt was erased
    }
}

struct EraseCase {
    const char* story;
    bool ansi;
    bool more; // the MORE prompt, answered N; else the pause, answered with a letter
    std::string after_prompt;
};

const EraseCase erase_cases[] = {
    {"MORE in colour", true, true, MoreColour + "\x1b[45D\x1b[K\x1b[0;1;33m\r\n"},
    {"MORE plain", false, true, MorePlain + erase_units(45) + "\r\n"},
    {"the pause in colour", true, false, PauseColour + "\x1b[28D\x1b[K\x1b[0;1;33m"},
    {"the pause plain", false, false, PausePlain + erase_units(28)},
};

TEST(Prompts, AreErasedInPlace) {
    for (const EraseCase& c : erase_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door, c.ansi);
        door.machine.caller_at(5000, c.more ? "N" : "q");
        Outcome out = door.run([&] {
            story::start_up();
            if (c.more) {
                begin_file_display(24, 1);
                send_lines(1, 24);
            } else {
                PAUSE();
            }
        });
        // What stood just before the prompt: the 24th line, or the caller's clear screen.
        const std::string before = c.more ? label(24) + "\r\n" : c.ansi ? "\x1b[2J\x1b[H" : "\f";
        size_t from = out.sent.find(before);
        ASSERT_NE(from, std::string::npos);
        from += before.size();
        EXPECT_EQ(out.sent.substr(from), c.after_prompt);
        EXPECT_FALSE(out.shows("MORE"));
        EXPECT_FALSE(out.shows("Press ["));
    }
}

TEST(MoreCheck, AFileMarkedWithoutAbortKeysPausesAtEachPage) {
    DoorRun door;
    story::remote_caller(door);
    door.machine.caller_at(5000, "N"); // a key like any other here: the file goes on
    int last = 0;
    Outcome out = door.run([&] {
        story::start_up();
        begin_file_display(24, 2);
        last = send_lines(1, 30);
    });
    EXPECT_EQ(last, 30);
    EXPECT_EQ(Session.StopRequest, 0);
    EXPECT_EQ(prompts_after(out.sent), std::vector<int>{});
    EXPECT_NE(
        out.sent.find(label(24) + "\r\n" + PauseColour + "\x1b[28D\x1b[K\x1b[0;1;33m" + label(25)),
        std::string::npos);
}

// While a file runs without page stops (page length 0), somebody presses a key after the
// tenth line; the caller answers any prompt with Y five seconds in.
struct AbortCase {
    const char* story;
    std::string caller;
    uint16_t key;
    int prompt_after; // 0: no prompt
};

const AbortCase abort_cases[] = {
    {"the caller's Ctrl-K", "\x0b", 0, 11},
    {"the caller's Ctrl-X", "\x18", 0, 11},
    {"the sysop's Ctrl-K", "", harness::CtrlK, 11},
    {"the sysop's Ctrl-X", "", harness::CtrlX, 11},
    {"the caller's Enter as telnet sends it, then Ctrl-K", "\r\0\x0b"s, 0, 12},
    {"the sysop's letter and the caller's Ctrl-K: both taken, the caller's counts", "\x0b",
     hw::key_word_for_char('a'), 11},
    {"the caller's letter is dropped", "a", 0, 0},
    {"the sysop's letter is dropped", "", hw::key_word_for_char('a'), 0},
};

TEST(MoreCheck, AbortKeysStopAFileThatRunsWithoutPages) {
    for (const AbortCase& c : abort_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        door.machine.caller_at(5000, "Y");
        int last = 0;
        bool taken = false;
        Outcome out = door.run([&] {
            story::start_up();
            begin_file_display(0, 1);
            send_lines(1, 10);
            if (c.key != 0) story::sysop_presses(door, c.key);
            if (!c.caller.empty()) story::caller_sends(door, c.caller);
            last = send_lines(11, 60);
            taken = door.machine.keys_waiting.empty() && COMEMPTY() == 1;
        });
        EXPECT_EQ(prompts_after(out.sent),
                  c.prompt_after ? std::vector<int>{c.prompt_after} : std::vector<int>{});
        EXPECT_EQ(last, 60);
        EXPECT_TRUE(taken);
        EXPECT_EQ(Session.NonStop, 1); // set again at the next line
    }
}

// Plain output (no file display, so no prompt) goes on while the sysop presses a key: it acts
// at the next line end, or waits for whoever reads keys next.
struct SysopCase {
    const char* story;
    uint16_t key;
    int view_before;
    const char* row24_after;
    bool taken;
    Long time_adjust;
};

const char* const UserInfoHead = " 1 (38400) JOHN Q PUBLIC";
const char* const KeysHead = "            [F5] = Dos Shell";
const char* const CallerHead = " Springfield, USA";

const char* view_head(int view) {
    return view == ViewUserInfo ? UserInfoHead : view == ViewKeysHelp ? KeysHead : CallerHead;
}

const SysopCase sysop_cases[] = {
    {"Home", harness::Home, ViewKeysHelp, UserInfoHead, true, 0},
    {"End", harness::End, ViewUserInfo, KeysHead, true, 0},
    {"PgDn", harness::PgDn, ViewUserInfo, CallerHead, true, 0},
    {"PgUp is taken and does nothing", hw::key_word(73, 0), ViewUserInfo, UserInfoHead, true, 0},
    {"F1 is taken and does nothing", hw::key_word(59, 0), ViewUserInfo, UserInfoHead, true, 0},
    {"keypad 7 with Num Lock is taken and dropped", hw::key_word(71, '7'), ViewKeysHelp, KeysHead,
     true, 0},
    {"Up waits for the next key poll", harness::Up, ViewUserInfo, UserInfoHead, false, 0},
    {"a letter waits", hw::key_word_for_char('q'), ViewUserInfo, UserInfoHead, false, 0},
};

TEST(MoreCheck, SysopKeysActAtTheNextLine) {
    for (const SysopCase& c : sysop_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        std::string before, after;
        bool taken = false;
        door.run([&] {
            story::start_up();
            Session.PageLength = 24;
            STATUS(c.view_before);
            DISPLAY("Banner line one", 0, 0);
            story::sysop_presses(door, c.key);
            before = story::screen_row(24);
            NEWLINE(1);
            after = story::screen_row(24);
            taken = door.machine.keys_waiting.empty();
        });
        EXPECT_EQ(before.rfind(view_head(c.view_before), 0), 0u) << before; // not yet
        EXPECT_EQ(after.rfind(c.row24_after, 0), 0u) << after;
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(Session.TimeAdjust, c.time_adjust);
    }
}

TEST(MoreCheck, ACallersByteTakesTheSysopKeysTurn) {
    DoorRun door;
    story::remote_caller(door);
    std::string after_first, after_second;
    bool end_waited = false;
    door.run([&] {
        story::start_up();
        Session.PageLength = 24;
        story::caller_sends(door, "x");
        story::sysop_presses(door, harness::End);
        NEWLINE(1); // the caller's byte is taken in the End key's place, and dropped
        after_first = story::screen_row(24);
        end_waited = !door.machine.keys_waiting.empty() && COMEMPTY() == 1;
        NEWLINE(1);
        after_second = story::screen_row(24);
    });
    EXPECT_TRUE(end_waited);
    EXPECT_EQ(after_first.rfind(UserInfoHead, 0), 0u) << after_first;
    EXPECT_EQ(after_second.rfind(KeysHead, 0), 0u) << after_second;
}

struct PauseCase {
    const char* story;
    std::string caller;
    uint16_t key;
    bool ends;
};

const PauseCase pause_cases[] = {
    {"a letter", "a", 0, true},
    {"a blank", " ", 0, true},
    {"a tilde", "~", 0, true},
    {"Enter", "\r", 0, true},
    {"the caller's Ctrl-K", "\x0b", 0, true},
    {"the caller's Ctrl-X", "\x18", 0, true},
    {"the sysop's letter", "", hw::key_word_for_char('q'), true},
    {"the sysop's Enter", "", harness::Enter, true},
    {"the sysop's Ctrl-X", "", harness::CtrlX, true},
    {"the caller's BS", "\b", 0, false},
    {"the caller's ESC", "\x1b", 0, false},
    {"the caller's DEL", "\x7f", 0, false},
    {"the caller's NUL", "\0"s, 0, false},
    {"the sysop's BS", "", hw::key_word_for_char(8), false},
    {"the sysop's ESC", "", harness::Esc, false},
    {"Up", "", harness::Up, false},
    {"Down", "", harness::Down, false},
    {"Home", "", harness::Home, false},
    {"F1", "", hw::key_word(59, 0), false},
    {"F5, after the shell", "", hw::key_word(63, 0), true},
    {"F10, after the chat", "", hw::key_word(68, 0), true},
    {"Ctrl-F10", "", hw::key_word(103, 0), false},
};

TEST(Pause, EndsOnlyOnACharacterKey) {
    for (const PauseCase& c : pause_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        if (c.key != 0)
            door.machine.key_at(1000, c.key);
        else
            door.machine.caller_at(1000, c.caller);
        door.machine.key_at(2000, harness::Esc); // ends a chat that F10 began
        door.machine.caller_at(9000, "z");
        int64_t ended = 0;
        door.run([&] {
            story::start_up();
            PAUSE();
            ended = door.machine.now_ms();
        });
        EXPECT_EQ(ended < 9000, c.ends) << ended;
    }
}

} // namespace
