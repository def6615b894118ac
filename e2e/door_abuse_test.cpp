// The real door under what a hostile neighbour or a stressed BBS machine hands it: a file size
// limit just above the wall's size, SIGCHLD blocked from its start, too few descriptors with
// consoles connecting, and the one argument it answers by itself (--version).
#include "door_dir.h"
#include "pty_session.h"
#include "wall_sysop.h"

#include "scrawlix_version.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pthread.h>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using wall::Prompt;

const std::string OldWall = "An old mark\r\n-Ada Quill\r\n";

// A wall of its own and a SCROLL given as a script, run through /bin/sh.
void prepare(PtySession& door, const std::string& scroll) {
    write_file(door.dir() / "SKRIBO.ASC", OldWall);
    write_file(door.dir() / "SCROLL", "#!/bin/sh\n" + scroll);
    fs::permissions(door.dir() / "SCROLL", fs::perms::owner_all);
    door.set_env("COMSPEC", "");
    door.set_line("DOOR.SYS", 21, "0"); // no MORE prompts
}

// With a file size limit a few bytes above the wall, the mark's write stops short: the door
// puts the wall back, says so in the error exit, and ends with 0, instead of dying of SIGXFSZ
// with half a mark in the wall.
TEST(DoorAbuse, AFileSizeLimitFailsTheAppendWithoutTearingTheWall) {
    PtySession door;
    prepare(door, "exit 0\n");
    const std::string error_line = "Error in Module TELVINE. Error # =  61";
    door.start_command(
        {"prlimit", "--fsize=" + std::to_string(OldWall.size() + 5), "--", SCRAWLIX_BINARY});
    wall::Sysop sysop(door, "y\r", "cut short by the limit\r");
    sysop.watch({error_line});
    const int code = sysop.run_to_exit(30s);
    EXPECT_EQ(code, 0) << door.screen_text();
    EXPECT_TRUE(sysop.seen(error_line)) << door.screen_text();
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"), OldWall);
}

// SIGCHLD blocked in the mask the door is started with (a service manager or a BBS can hand
// that down): SCROLL's background job still never holds the door.
TEST(DoorAbuse, ABlockedSigchldLetsNoJobOfScrollHoldTheDoor) {
    PtySession door;
    prepare(door, "echo trimmed\nsleep 0.3\n(sleep 30 &)\nexit 0\n");
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &chld, &old);
    door.start(); // the child keeps the mask of the thread that starts it
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    wall::Sysop sysop(door, "y\r", "Hello\r");
    ASSERT_TRUE(sysop.run_until(Prompt::MarkEntry, 20s)) << door.screen_text();
    sysop.answer();
    // The wall again with the new mark, well before the job's 30 seconds.
    ASSERT_TRUE(sysop.run_until(Prompt::Pause, 15s)) << door.screen_text();
    EXPECT_TRUE(door.screen_contains("trimmed")) << door.screen_text();
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"), OldWall + "Hello\r\n-DEMO CALLER\r\n");
    EXPECT_EQ(sysop.run_to_exit(20s), 0) << door.screen_text();
}

// --version alone prints the version and touches nothing; any other arguments are a BBS's and
// are ignored.
TEST(DoorAbuse, VersionIsTheOneArgumentTheDoorAnswers) {
    TempDir empty;
    const std::string command =
        "cd '" + empty.path().string() + "' && '" + SCRAWLIX_BINARY + "' --version";
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, std::string("scrawlix ") + SCRAWLIX_VERSION + "\n");
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

} // namespace
} // namespace e2e
