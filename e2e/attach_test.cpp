// The sysop at a headless session: scrawlix-console attached to a door that has no terminal of
// its own shows the door's local screen with its status bar and takes the sysop's hot keys;
// Ctrl-] gives the terminal back and leaves the session running; one console at a time, and
// only the door's own user and root; the socket goes with the door, however it ends, and one
// left by a door that was killed is replaced.
#include "headless_door.h"
#include "pty_session.h"
#include "wall_sysop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string F8 = "\x1b[19~";
const std::string F10 = "\x1b[21~";
const std::string F5 = "\x1b[15~";
const std::string End = "\x1b[F";
const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string Esc = "\x1b";
const std::string DetachKey = "\x1d"; // Ctrl-]
const std::string Goodbye = "Returning to Scrawlix Demo BBS.";
constexpr uid_t Nobody = 65534;

// A headless door at the banner's pause, and the sysop's console attached to it.
struct Attached {
    HeadlessDoor door;
    std::unique_ptr<Console> console;
};

void start_and_attach(Attached& a) {
    a.door.start();
    ASSERT_TRUE(a.door.wait_listening()) << "the door never listened";
    a.console = std::make_unique<Console>(std::vector<std::string>{a.door.dir().string()});
    ASSERT_TRUE(a.console->wait_attached()) << a.console->term().screen_text();
    ASSERT_TRUE(a.console->term().wait_for_text(wall::PausePrompt))
        << a.console->term().screen_text();
}

// The screen's rows joined, so that a message the terminal wrapped is found whole.
bool shows(const PtySession& term, const std::string& text) {
    std::string all;
    for (int row = 1; row <= term.rows(); ++row) all += term.row_text(row);
    return all.find(text) != std::string::npos;
}

// The minutes left that the door reports.
int minutes_left(const fs::path& dir) {
    const std::string answer = query(dir); // "SESSION node minutes name"
    int node = 0, minutes = -999;
    if (std::sscanf(answer.c_str(), "SESSION %d %d", &node, &minutes) != 2) return -999;
    return minutes;
}

TEST(Attach, TheSysopSeesTheStatusBarAndWhatTheCallerSees) {
    Attached a;
    start_and_attach(a);
    PtySession& sysop = a.console->term();
    EXPECT_NE(
        sysop.row_text(24).find(CallerOnLine ? " 1 (38400) DEMO CALLER" : " 1 (Local) DEMO CALLER"),
        std::string::npos)
        << sysop.screen_text();
    EXPECT_NE(sysop.row_text(25).find("[End]=Keys"), std::string::npos) << sysop.screen_text();
    for (int row = 24; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            const CellColours c = sysop.colours(row, col);
            ASSERT_EQ(c.fg, Black) << "row " << row << " column " << col;
            ASSERT_EQ(c.bg, LightGrey) << "row " << row << " column " << col;
        }
    bool logo = false;
    for (int row = 1; row <= 23; ++row)
        logo = logo || sysop.row_text(row).find("\u2588") != std::string::npos;
    EXPECT_TRUE(logo) << sysop.screen_text();
    if (CallerOnLine) {
        PtySession& caller = a.door.caller();
        ASSERT_TRUE(caller.wait_for_text(wall::PausePrompt)) << caller.screen_text();
        for (int row = 1; row <= 23; ++row)
            EXPECT_EQ(caller.row_text(row), sysop.row_text(row)) << "row " << row;
    }

    // The keys view says that F5 does nothing here; F5 itself leaves the session as it is.
    sysop.send(End);
    ASSERT_TRUE(sysop.wait_for_text("[F10] = Chat (F5 off)")) << sysop.screen_text();
    EXPECT_EQ(sysop.row_text(24),
              "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat (F5 off)");
    sysop.send(F5);
    sysop.pump_for(300ms);
    EXPECT_FALSE(sysop.screen_contains("Exited To Dos")) << sysop.screen_text();
    EXPECT_TRUE(sysop.screen_contains(wall::PausePrompt)) << sysop.screen_text();

    // The whole session driven from the console: the sysop answers for the caller.
    wall::Sysop driver(sysop, "n\r");
    EXPECT_EQ(driver.run_to_exit(30s), 0) << sysop.screen_text();
    EXPECT_TRUE(shows(sysop, "closed the connection")) << sysop.screen_text();
    EXPECT_EQ(a.door.wait_exit(5s), 0);
    EXPECT_FALSE(fs::exists(a.door.socket()));
}

TEST(Attach, F8FromTheConsoleEndsTheSession) {
    Attached a;
    start_and_attach(a);
    a.console->term().send(F8);
    EXPECT_EQ(a.door.wait_exit(10s), 0);
    EXPECT_EQ(a.console->wait_exit(5s), 0) << a.console->term().screen_text();
    EXPECT_TRUE(a.console->term().screen_contains("Returning You To The BBS"))
        << a.console->term().screen_text();
    EXPECT_TRUE(same_settings(a.console->term().settings(), fresh_settings()));
    EXPECT_FALSE(fs::exists(a.door.socket()));
    if (CallerOnLine) {
        EXPECT_TRUE(a.door.caller().screen_contains("Returning You To The BBS"))
            << a.door.caller().screen_text();
    }
}

TEST(Attach, F10OpensAChatInWhichBothSidesType) {
    Attached a;
    start_and_attach(a);
    PtySession& sysop = a.console->term();
    sysop.send(F10);
    ASSERT_TRUE(sysop.wait_for_text("Hi, This is THE SYSOP")) << sysop.screen_text();
    sysop.send("hello from the sysop");
    ASSERT_TRUE(sysop.wait_for_text("hello from the sysop")) << sysop.screen_text();
    if (CallerOnLine) {
        PtySession& caller = a.door.caller();
        ASSERT_TRUE(caller.wait_for_text("hello from the sysop")) << caller.screen_text();
        caller.send("\rhi from the caller");
        ASSERT_TRUE(sysop.wait_for_text("hi from the caller")) << sysop.screen_text();
        ASSERT_TRUE(caller.wait_for_text("hi from the caller")) << caller.screen_text();
    }
    // ESC on the sysop's keyboard ends the chat; the pause the chat broke into goes on.
    sysop.send(Esc);
    sysop.pump_for(300ms);
    sysop.send(F8);
    EXPECT_EQ(a.door.wait_exit(10s), 0);
}

TEST(Attach, AConsoleTooSmallShowsOneLineUntilItIsLargeEnough) {
    HeadlessDoor door;
    door.start();
    ASSERT_TRUE(door.wait_listening());
    Console console({door.dir().string()}, std::nullopt, 20, 70);
    PtySession& sysop = console.term();
    ASSERT_TRUE(sysop.wait_for_text("Scrawlix needs a terminal of 80x25; this one is 70x20"))
        << sysop.screen_text();
    EXPECT_FALSE(shows(sysop, "DEMO CALLER")) << sysop.screen_text();
    sysop.resize(25, 80);
    ASSERT_TRUE(console.wait_attached()) << sysop.screen_text();
    ASSERT_TRUE(sysop.wait_for_text(wall::PausePrompt)) << sysop.screen_text();
    sysop.send(F8);
    EXPECT_EQ(door.wait_exit(10s), 0);
}

TEST(Attach, UpAddsFiveMinutesThatTheTimeLimitHonours) {
    Attached a;
    a.door.set_line("DOOR.SYS", 18, "60"); // one minute
    a.door.set_line("DOOR.SYS", 19, "1");
    start_and_attach(a);
    PtySession& sysop = a.console->term();
    ASSERT_EQ(minutes_left(a.door.dir()), 1);
    sysop.send(Up);
    sysop.pump_for(300ms);
    EXPECT_EQ(minutes_left(a.door.dir()), 6);
    // Five minutes less leaves the one granted; five more below it and the time is up.
    sysop.send(Down);
    sysop.pump_for(300ms);
    EXPECT_EQ(minutes_left(a.door.dir()), 1);
    EXPECT_FALSE(a.door.exited());
    sysop.send(Down);
    ASSERT_TRUE(sysop.wait_for_text("Your Time Has Expired!")) << sysop.screen_text();
    EXPECT_EQ(a.door.wait_exit(10s), 0);
    EXPECT_EQ(a.console->wait_exit(5s), 0);
}

TEST(Attach, DetachAndAttachAgainMidSession) {
    Attached a;
    start_and_attach(a);
    PtySession& first = a.console->term();
    first.send(" "); // on to the wall
    ASSERT_TRUE(first.wait_for_text(wall::MorePrompt)) << first.screen_text();
    first.send("C");
    ASSERT_TRUE(first.wait_for_text(wall::PausePrompt)) << first.screen_text();
    first.pump_for(200ms);
    const std::string window = wall::window_text(first);
    first.send(DetachKey);
    EXPECT_EQ(a.console->wait_exit(5s), 0) << first.screen_text();
    EXPECT_TRUE(shows(first, "detached; the session in")) << first.screen_text();
    EXPECT_TRUE(same_settings(first.settings(), fresh_settings()));
    EXPECT_FALSE(a.door.exited());

    // The second console gets the whole screen at once, where the session stands.
    Console again({a.door.dir().string()});
    ASSERT_TRUE(again.wait_attached()) << again.term().screen_text();
    ASSERT_TRUE(again.term().wait_for_text(wall::PausePrompt)) << again.term().screen_text();
    again.term().pump_for(200ms);
    EXPECT_EQ(wall::window_text(again.term()), window) << again.term().screen_text();
    wall::Sysop driver(again.term(), "n\r");
    EXPECT_EQ(driver.run_to_exit(30s), 0) << again.term().screen_text();
    EXPECT_EQ(a.door.wait_exit(5s), 0);
}

TEST(Attach, ASecondConsoleIsToldTheSessionIsInUse) {
    Attached a;
    start_and_attach(a);
    Console second({a.door.dir().string()});
    EXPECT_EQ(second.wait_exit(10s), 1);
    EXPECT_TRUE(shows(second.term(), "the session is in use by another console"))
        << second.term().screen_text();
    // The first one goes on.
    a.console->term().send(" ");
    ASSERT_TRUE(a.console->term().wait_for_text(wall::MorePrompt))
        << a.console->term().screen_text();
    a.console->term().send(F8);
    EXPECT_EQ(a.door.wait_exit(10s), 0);
}

TEST(Attach, AConsoleOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a console as another user";
    Attached a;
    a.door.start();
    ASSERT_TRUE(a.door.wait_listening());
    // The other user may reach the directory, but the socket is the door's user's alone.
    for (fs::path p = a.door.dir(); p != p.root_path(); p = p.parent_path())
        if (p == fs::temp_directory_path())
            break;
        else
            fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    struct stat st;
    ASSERT_EQ(stat(a.door.socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Console denied({a.door.dir().string()}, Nobody);
    EXPECT_EQ(denied.wait_exit(10s), 1);
    EXPECT_TRUE(shows(denied.term(), "permission denied")) << denied.term().screen_text();

    // With the socket open to everyone, the door still refuses, on the peer's credentials.
    fs::permissions(a.door.socket(), fs::perms::all);
    Console refused({a.door.dir().string()}, Nobody);
    EXPECT_EQ(refused.wait_exit(10s), 1);
    EXPECT_TRUE(shows(refused.term(), "only that user and root may attach"))
        << refused.term().screen_text();
    EXPECT_FALSE(refused.term().screen_contains("DEMO CALLER")) << refused.term().screen_text();

    // The door's own user still may.
    Console own({a.door.dir().string()});
    EXPECT_TRUE(own.wait_attached()) << own.term().screen_text();
    own.term().send(F8);
    EXPECT_EQ(a.door.wait_exit(10s), 0);
}

TEST(Attach, SigtermLeavesNoSocketBehind) {
    Attached a;
    start_and_attach(a);
    ASSERT_TRUE(fs::exists(a.door.socket()));
    kill(a.door.pid(), SIGTERM);
    EXPECT_EQ(a.door.wait_exit(5s), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(a.door.socket()));
    EXPECT_EQ(a.console->wait_exit(5s), 0);
    EXPECT_TRUE(shows(a.console->term(), "closed the connection"))
        << a.console->term().screen_text();
    EXPECT_TRUE(same_settings(a.console->term().settings(), fresh_settings()));
}

TEST(Attach, ADoorStartedOverAStaleSocketAttachesFine) {
    HeadlessDoor killed;
    killed.start();
    ASSERT_TRUE(killed.wait_listening());
    kill(killed.pid(), SIGKILL);
    ASSERT_EQ(killed.wait_exit(5s), 128 + SIGKILL);
    ASSERT_TRUE(fs::is_socket(killed.socket())) << "a killed door leaves its socket";

    HeadlessDoor door(killed.dir());
    door.start();
    ASSERT_TRUE(door.wait_listening()) << "the stale socket was not replaced";
    Console console({door.dir().string()});
    ASSERT_TRUE(console.wait_attached()) << console.term().screen_text();
    ASSERT_TRUE(console.term().wait_for_text(wall::PausePrompt)) << console.term().screen_text();
    console.term().send(F8);
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_FALSE(fs::exists(door.socket()));
}

TEST(Attach, ADoorWhoseTerminalHangsUpWaitsForAConsole) {
    // A door on a terminal of its own has no socket; once the terminal has gone, it has.
    PtySession term;
    term.start();
    ASSERT_TRUE(term.wait_for_text(wall::PausePrompt)) << term.screen_text();
    EXPECT_FALSE(fs::exists(term.dir() / SocketName));
    kill(term.pid(), SIGHUP);
    for (int i = 0; i < 500 && !fs::exists(term.dir() / SocketName); ++i) term.pump_for(10ms);
    Console console({term.dir().string()});
    ASSERT_TRUE(console.wait_attached()) << console.term().screen_text();
    ASSERT_TRUE(console.term().wait_for_text(wall::PausePrompt)) << console.term().screen_text();
    console.term().send(F8);
    EXPECT_EQ(term.wait_exit(10s), 0);
    EXPECT_FALSE(fs::exists(term.dir() / SocketName));
}

TEST(Attach, ALiveDoorsSocketIsLeftAlone) {
    HeadlessDoor first;
    first.start();
    ASSERT_TRUE(first.wait_listening());
    HeadlessDoor second(first.dir());
    second.set_line("DOOR.SYS", 10, "SECOND DOOR");
    second.start();
    // The second door runs on without a socket; the first one still answers on its own.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(second.exited());
    EXPECT_EQ(query(first.dir()), "SESSION 1 60 DEMO CALLER");
    kill(second.pid(), SIGTERM);
    EXPECT_EQ(second.wait_exit(5s), 128 + SIGTERM);
    EXPECT_EQ(query(first.dir()), "SESSION 1 60 DEMO CALLER") << "the second door took it away";
    kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait_exit(5s), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(first.socket()));
}

} // namespace
} // namespace e2e
