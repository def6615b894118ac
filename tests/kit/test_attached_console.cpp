// The sysop at a console attached from elsewhere, where the shell cannot run: F5 does nothing,
// the keys view says so, and every other hot key works as on the door's own terminal.
#include "kit_story.h"

#include "scrawlix/status.h"
#include "scrawlix/telvine.h"

#include "scrawlix/machine/serial.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using harness::DoorRun;
using harness::Outcome;

using harness::F5;

const std::string KeysTop =
    "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat";

TEST(AttachedConsole, F5GivesNoKeyAndRunsNoShell) {
    DoorRun door;
    story::remote_caller(door);
    door.machine.console.shell_here = false;
    door.machine.key_at(1000, F5);
    door.machine.caller_at(2000, "ok\r");
    Text line(70, ' ');
    Outcome out = door.run([&] {
        story::start_up();
        GETLINE(line);
    });
    // The line editor went on waiting, as for Up or Down, and took the caller's line.
    EXPECT_EQ(line, "OK");
    EXPECT_TRUE(door.machine.shell.tails.empty());
    EXPECT_EQ(out.sent.find("Exited To Dos"), std::string::npos) << out.sent;
    EXPECT_FALSE(out.shows("Exited To Dos"));
}

TEST(AttachedConsole, TheKeysViewSaysF5IsOffInTheColumnsItLeavesFree) {
    for (bool shell_here : {true, false}) {
        SCOPED_TRACE(shell_here ? "the door's own terminal" : "an attached console");
        DoorRun door;
        door.machine.console.shell_here = shell_here;
        Outcome out = door.run([&] {
            story::start_up();
            STATUS(ViewKeysHelp);
        });
        // The normal view's text stays as it is, byte for byte; the note ends at column 80.
        EXPECT_EQ(out.row(24), shell_here ? KeysTop : KeysTop + " (F5 off)");
        EXPECT_EQ(out.attr(24, 80), 0x70);
        EXPECT_EQ(out.sent, "");
    }
}

// The door's terminal goes and a console attaches, later it goes again: the keys view, when
// it is the one shown, is drawn again at the next key poll; another view is left as it is.
TEST(AttachedConsole, TheKeysViewFollowsTheConsoleComingAndGoing) {
    for (int view : {ViewKeysHelp, ViewUserInfo}) {
        SCOPED_TRACE(view == ViewKeysHelp ? "the keys view" : "the user information view");
        DoorRun door;
        story::remote_caller(door);
        std::string while_attached;
        door.machine.call_at(2000, [&] { door.machine.console.shell_here = false; });
        door.machine.call_at(3000, [&] { while_attached = story::screen_row(24); });
        door.machine.call_at(4000, [&] { door.machine.console.shell_here = true; });
        door.machine.caller_at(5000, "ok\r");
        Text line(70, ' ');
        std::string before;
        Outcome out = door.run([&] {
            story::start_up();
            STATUS(view);
            before = story::screen_row(24);
            GETLINE(line);
        });
        if (view == ViewKeysHelp) {
            EXPECT_EQ(before, KeysTop);
            EXPECT_EQ(while_attached, KeysTop + " (F5 off)");
        } else {
            EXPECT_EQ(while_attached, before);
        }
        EXPECT_EQ(story::screen_row(24), before);
        EXPECT_EQ(out.sent.find("F5"), std::string::npos);
    }
}

TEST(AttachedConsole, TheOtherHotKeysActAsOnTheDoorsTerminal) {
    DoorRun door;
    story::remote_caller(door);
    door.machine.console.shell_here = false;
    door.machine.key_at(1000, harness::Up);
    door.machine.key_at(1100, harness::End);
    door.machine.key_at(1200, harness::F8);
    Text line(70, ' ');
    Outcome out = door.run([&] {
        story::start_up();
        GETLINE(line);
    });
    EXPECT_EQ(Session.TimeAdjust, 5);
    EXPECT_EQ(out.how, hw::Ending::Leave);
    EXPECT_NE(out.sent.find("Returning You To The BBS"), std::string::npos);
}

} // namespace
