// SCROLL as sysops write it, run by the real door: one that leaves a job behind never holds the
// door, what it prints is on the sysop's screen while it runs, and it runs through /bin/sh
// whatever the door's user has as a login shell.
#include "pty_session.h"
#include "wall_sysop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using wall::Prompt;

// A door whose wall is short enough that SCROLL's output and the wall fit the window together,
// with SCROLL the given script, and whose user's login shell refuses to run anything.
void prepare(PtySession& door, const std::string& scroll) {
    write_file(door.dir() / "SKRIBO.ASC", "An old mark\r\n-Ada Quill\r\n");
    write_file(door.dir() / "SCROLL", "#!/bin/sh\n" + scroll);
    fs::permissions(door.dir() / "SCROLL", fs::perms::owner_all);
    write_file(door.dir() / "nologin",
               "#!/bin/sh\necho 'This account is currently not available.'\nexit 1\n");
    fs::permissions(door.dir() / "nologin", fs::perms::owner_all);
    door.set_env("SHELL", (door.dir() / "nologin").string());
    door.set_env("COMSPEC", "");
}

TEST(Scroll, AJobLeftRunningNeverHoldsTheDoor) {
    PtySession door;
    // What the job writes after its sleep would be shown if the door waited for the pipe's end.
    prepare(door, "echo trimmed\n(sleep 3; echo late) &\nexit 0\n");
    door.start();
    wall::Sysop sysop(door, "y\r", "Hello\r");
    ASSERT_TRUE(sysop.run_until(Prompt::MarkEntry, 20s)) << door.screen_text();
    sysop.answer();
    // The wall again, with the new mark: SCROLL's interpreter has ended and the door went on.
    ASSERT_TRUE(sysop.run_until(Prompt::Pause, 20s)) << door.screen_text();
    EXPECT_TRUE(door.screen_contains("-DEMO CALLER")) << door.screen_text();
    EXPECT_TRUE(door.screen_contains("trimmed")) << door.screen_text();
    EXPECT_FALSE(door.screen_contains("late")) << door.screen_text();
    EXPECT_FALSE(door.screen_contains("not available")) << door.screen_text();
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"),
              "An old mark\r\n-Ada Quill\r\nHello\r\n-DEMO CALLER\r\n");
    EXPECT_EQ(sysop.run_to_exit(20s), 0) << door.screen_text();
}

TEST(Scroll, WhatItPrintsIsOnTheScreenWhileItRuns) {
    PtySession door;
    prepare(door, ": >scroll.started\necho 'drawn while SCROLL runs'\nsleep 4\n: >scroll.ended\n");
    door.start();
    wall::Sysop sysop(door, "y\r", "Hello\r");
    ASSERT_TRUE(sysop.run_until(Prompt::MarkEntry, 20s)) << door.screen_text();
    sysop.answer();
    for (int i = 0; i < 1000 && !fs::exists(door.dir() / "scroll.started"); ++i)
        door.pump_for(10ms);
    ASSERT_TRUE(fs::exists(door.dir() / "scroll.started"));
    EXPECT_TRUE(door.wait_for_text("drawn while SCROLL runs", 500ms)) << door.screen_text();
    EXPECT_FALSE(fs::exists(door.dir() / "scroll.ended"));
    EXPECT_FALSE(door.screen_contains("-DEMO CALLER")) << "the wall is shown only after SCROLL";
    ASSERT_TRUE(sysop.run_until(Prompt::Pause, 20s)) << door.screen_text();
    EXPECT_TRUE(door.screen_contains("-DEMO CALLER")) << door.screen_text();
    EXPECT_EQ(sysop.run_to_exit(20s), 0) << door.screen_text();
}

TEST(Scroll, AMissingOneIsReportedOnTheScreenAndTheMarkStored) {
    PtySession door;
    prepare(door, "");
    fs::remove(door.dir() / "SCROLL");
    door.start();
    wall::Sysop sysop(door, "y\r", "Hello\r");
    ASSERT_TRUE(sysop.run_until(Prompt::MarkEntry, 20s)) << door.screen_text();
    sysop.answer();
    ASSERT_TRUE(sysop.run_until(Prompt::Pause, 20s)) << door.screen_text();
    // The interpreter's own words, whatever they are, name the program it could not find.
    EXPECT_TRUE(door.screen_contains("SCROLL")) << door.screen_text();
    EXPECT_TRUE(door.screen_contains("not found")) << door.screen_text();
    EXPECT_EQ(sysop.run_to_exit(20s), 0) << door.screen_text();
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"),
              "An old mark\r\n-Ada Quill\r\nHello\r\n-DEMO CALLER\r\n");
}

} // namespace
} // namespace e2e
