// The sysop's shell and the door's directory: what the caller is told, the screen redrawn
// afterwards, the door back in its own directory whatever the shell did, the minutes given
// back for shells and chats, and the directory text itself.
#include "kit_story.h"

#include "scrawlix/dosshell.h"
#include "scrawlix/drive.h"
#include "scrawlix/gettime.h"
#include "scrawlix/status.h"
#include "scrawlix/telvine.h"

#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/serial.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using harness::DoorRun;
using harness::Outcome;
namespace fs = std::filesystem;

using harness::F10;
using harness::F5;

const std::string Away = "\r\n\r\nJANE DOE Has Exited To Dos, Please Wait ...\r\n";
const std::string Back = "\r\nI'm Back!\r\n";

// The scripted interpreter: takes `seconds` of the clock, may go to another directory.
void shell_takes(DoorRun& door, int64_t seconds, const std::string& goes_to = "",
                 const std::function<void()>& also = {}) {
    door.machine.shell.action = [&door, seconds, goes_to,
                                 also](const std::string&,
                                       const std::function<void(const char*, size_t)>&) {
        door.machine.advance_to(door.machine.now_ms() + seconds * 1000);
        if (!goes_to.empty()) door.machine.files.change_dir(goes_to);
        if (also) also();
        return hw::Shell::Result{};
    };
}

// The line editor waits; whatever the sysop does ends it with what was typed.
Text wait_at_the_line_editor() {
    Text line(70, ' ');
    GETLINE(line);
    return line;
}

TEST(DosShell, TheCallerIsToldAndTheSysopsScreenIsRedrawn) {
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "local session" : "remote caller");
        DoorRun door;
        if (!local) story::remote_caller(door);
        door.machine.key_at(1000, F5);
        door.machine.caller_at(30000, "ab"); // typed while the sysop is away
        shell_takes(door, 60);
        Text line;
        int16_t next = 0;
        Long last_key = 0, back_at = 0;
        size_t before = 0;
        Outcome out = door.run([&] {
            story::start_up();
            STATUS(ViewKeysHelp); // the keys view is up when F5 comes
            DISPLAY("Some output above", 0, 1);
            before = story::mark(door);
            line = wait_at_the_line_editor();
            last_key = Session.LastKeyTime;
            back_at = kit::clock_reading(door.machine.clock.local_now());
            next = GETKEY();
        });
        EXPECT_EQ(door.machine.shell.tails, std::vector<std::string>{""}); // no command
        EXPECT_EQ(line, "");
        if (local) {
            EXPECT_EQ(out.sent, "");
            EXPECT_EQ(next, 0);
        } else {
            // The line editor's colour, the two messages with their bells, the line editor's
            // line end; then the caller's bytes that came meanwhile are there to be read.
            EXPECT_EQ(out.sent.substr(before),
                      "\x1b[0;1;37m" + Away + "\x07" + Back + "\x07" + "\r\n");
            EXPECT_EQ(next, 'A');
        }
        // The screen is cleared after the shell: only what came after it stands there.
        EXPECT_FALSE(out.shows("Some output above")) << out.text();
        EXPECT_EQ(out.row(2), "I'm Back!");
        EXPECT_EQ(out.row(24).rfind(" 1 (", 0), 0u) << out.row(24); // the user view again
        EXPECT_EQ(Session.UserInfoShown, 1);
        EXPECT_GE(last_key, back_at - 1); // the idle guard counts from the return
        EXPECT_EQ(Session.TimeAdjust, 1);
    }
}

// ---- The minutes given back

struct CreditCase {
    const char* story;
    Long before;
    std::vector<std::pair<int64_t, uint16_t>> keys; // when the sysop presses what
    int64_t shell_seconds;                          // how long a shell takes
    Long after;
};

const CreditCase credit_cases[] = {
    {"a chat of 90 seconds: 1.5 minutes make 2", 0, {{1000, F10}, {91000, harness::Esc}}, 0, 2},
    {"a chat of 150 seconds: 2.5 minutes make 2", 0, {{1000, F10}, {151000, harness::Esc}}, 0, 2},
    {"a chat of 90 seconds with 1 minute before: 2.5 make 2",
     1,
     {{1000, F10}, {91000, harness::Esc}},
     0,
     2},
    {"a shell of 90 seconds", 0, {{1000, F5}}, 90, 2},
    {"a shell of 150 seconds", 0, {{1000, F5}}, 150, 2},
    {"a shell of 3 minutes", 0, {{1000, F5}}, 180, 3},
    // The shell moves the start of the chat's credit: its 90 seconds are given at its end and
    // again with the chat's last 30; the chat's first 60 are not given.
    {"a shell of 90 seconds inside a chat of 3 minutes",
     0,
     {{1000, F10}, {61000, F5}, {181000, harness::Esc}},
     90,
     4},
};

TEST(TimeCredit, ChatsAndShellsGiveTheirMinutesBack) {
    for (const CreditCase& c : credit_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        story::remote_caller(door);
        for (const auto& [at, key] : c.keys) door.machine.key_at(at, key);
        shell_takes(door, c.shell_seconds);
        Long after = -99;
        door.run([&] {
            story::start_up();
            Session.TimeAdjust = c.before;
            wait_at_the_line_editor();
            after = Session.TimeAdjust;
        });
        EXPECT_EQ(after, c.after);
    }
}

// ---- The directory

struct DirCase {
    const char* story;
    std::string sub;  // below the door directory; "/" for the root
    std::string text; // its directory text after the door directory's, in code page 437
};

const std::string Deep = "level-one/level-two/level-three/level-four/level-five/level-six/"
                         "level-seven/level-eight";

const DirCase dir_cases[] = {
    {"the door directory itself", "", ""},
    {"the root", "/", ""},
    {"deep, far past DOS's 63 characters", Deep,
     "\\level-one\\level-two\\level-three\\level-four\\level-five\\level-six\\level-seven\\"
     "level-eight"},
    {"blanks, dots and case", "My Door/.hidden/a.b/MiXeD", "\\My Door\\.hidden\\a.b\\MiXeD"},
    {"letters from UTF-8 in code page 437",
     "caf\xc3\xa9/Stra\xc3\x9f"
     "e/\xe2\x95\x94\xe2\x95\x90",
     "\\caf\x82\\Stra\xe1"
     "e\\\xc9\xcd"},
    {"a colon and a tilde", "a:b/~x", "\\a:b\\~x"},
};

// The door directory's own text: its path is plain ASCII.
std::string door_dir_text(const std::string& path) {
    std::string text = "C:";
    for (char c : path) text += c == '/' ? '\\' : c;
    return text;
}

TEST(Directory, RoundTripFromTheRootToDeepAndOddNames) {
    for (const DirCase& c : dir_cases) {
        SCOPED_TRACE(c.story);
        DoorRun door;
        const bool root = c.sub == "/";
        const std::string where = root            ? "/"
                                  : c.sub.empty() ? door.dir.path()
                                                  : door.dir.path() + "/" + c.sub;
        fs::create_directories(where);
        std::string text, back;
        door.run([&] {
            ASSERT_EQ(door.machine.files.change_dir(where), 0);
            text = GETDIR();
            door.machine.files.change_dir(root ? door.dir.path() : "/");
            SETDIR(text);
            back = door.machine.files.current_dir();
        });
        EXPECT_EQ(text, root ? "C:\\" : door_dir_text(door.dir.path()) + c.text);
        EXPECT_EQ(back, where);
        EXPECT_EQ(GETDRIVE(), "C:");
    }
}

TEST(Directory, TheShellsChangeOfDirectoryNeverMovesTheDoor) {
    DoorRun door;
    door.dir.write("elsewhere/SKRIBO.ASC", "not the wall");
    door.dir.write("SKRIBO.ASC", "the wall");
    door.machine.key_at(1000, F5);
    shell_takes(door, 10, door.dir.path() + "/elsewhere");
    std::string after;
    Outcome out = door.run([&] {
        story::start_up();
        wait_at_the_line_editor();
        after = door.machine.files.current_dir();
        hw::DosFile wall("skribo.asc", hw::DosFile::ReadOnly);
        char bytes[8] = {};
        wall.read(bytes, sizeof bytes);
        EXPECT_EQ(std::string(bytes, 8), "the wall");
    });
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_EQ(after, door.dir.path());
}

TEST(Directory, ADirectoryRemovedMeanwhileEndsInTheErrorExit) {
    DoorRun door;
    const std::string sub = door.dir.path() + "/node1";
    fs::create_directories(sub);
    door.machine.key_at(1000, F5);
    shell_takes(door, 10, door.dir.path(), [sub] { fs::remove_all(sub); });
    Outcome out = door.run([&] {
        story::start_up();
        door.machine.files.change_dir(sub);
        wait_at_the_line_editor();
    });
    EXPECT_EQ(out.how, hw::Ending::ErrorExit);
    EXPECT_EQ(out.error_number, hw::err::PathNotFound);
    EXPECT_TRUE(out.shows("Error in Module TELVINE. Error # =  76")) << out.text();
}

TEST(Directory, ANameThatCannotBeWrittenGivesTheEmptyTextAndTheDirectoryStays) {
    for (const char* name : {"back\\slash", "caf\xe9", "\xe6\x97\xa5"}) {
        SCOPED_TRACE(name);
        DoorRun door;
        const std::string odd = door.dir.path() + "/" + name;
        fs::create_directories(odd);
        const std::string other = door.dir.path() + "/other";
        fs::create_directories(other);
        door.machine.key_at(1000, F5);
        shell_takes(door, 10, other);
        std::string text = "untouched", after;
        Outcome out = door.run([&] {
            story::start_up();
            door.machine.files.change_dir(odd);
            text = GETDIR();
            wait_at_the_line_editor();
            after = door.machine.files.current_dir();
        });
        EXPECT_EQ(out.how, hw::Ending::Leave);
        EXPECT_EQ(text, "");
        // SETDIR of the empty text changes nothing: the door stays where the shell left it.
        EXPECT_EQ(after, other);
    }
}

} // namespace
