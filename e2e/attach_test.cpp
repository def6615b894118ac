// The sysop at a headless session: scrawlix-console attached to a door that has no terminal of
// its own shows the door's local screen with its status bar and takes the sysop's hot keys;
// Ctrl-] gives the terminal back and leaves the session running; one console at a time, and
// only the door's own user and root; the socket goes with the door, however it ends, and one
// left by a door that was killed is replaced. Each test runs with a caller on standard input
// and output (a pseudo-terminal or a socket), where what the caller sees is checked too, and
// in a local session, where the console is the only keyboard.
#include "headless_door.h"
#include "pty_session.h"
#include "remote_flow.h"
#include "sysop_screens.h"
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

const std::string DetachKey = "\x1d"; // Ctrl-]
const std::string Goodbye = "Returning to Scrawlix Demo BBS.";
const std::string Thrown = "Returning You To The BBS";
constexpr uid_t Nobody = 65534;

// A headless door at the banner's pause, and the sysop's console attached to it.
struct Attached {
    explicit Attached(DoorLine line) : door(line) {}
    HeadlessDoor door;
    std::unique_ptr<Console> console;
};

void start_and_attach(Attached& a) {
    a.door.keep_log();
    a.door.start();
    ASSERT_TRUE(a.door.wait_listening()) << "the door never listened";
    a.console = std::make_unique<Console>(std::vector<std::string>{a.door.dir().string()});
    ASSERT_TRUE(a.console->wait_attached()) << a.console->term().screen_text();
    ASSERT_TRUE(a.console->term().wait_for_text(wall::PausePrompt))
        << a.console->term().screen_text();
    if (a.door.has_caller()) {
        ASSERT_TRUE(a.door.caller_wait_for(wall::PausePrompt)) << a.door.caller_screen_text();
    }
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

// Until the output window shows `window`; false at the timeout.
bool wait_window(PtySession& term, const std::string& window) {
    for (int i = 0; i < 500 && wall::window_text(term) != window; ++i) term.pump_for(20ms);
    return wall::window_text(term) == window;
}

// The door has let the console go: only then is a console that attaches next not told that
// the session is in use.
const std::string Detached = "console detached";

// The first row of the caller's screen that holds `text`, 0 when none does.
int caller_row_of(HeadlessDoor& door, std::string_view text) {
    for (int row = 1; row <= Caller::Rows; ++row)
        if (door.caller_row(row).find(text) != std::string::npos) return row;
    return 0;
}

// The caller's rows are the sysop's output window, row for row: both start at the top after a
// clear screen (which homes the caller's cursor), so rows 1 to 23 while the text has not filled
// the window; the caller's terminal has two rows more, so once the window has scrolled by
// `scrolled` rows (at most 2) beyond the caller's, its rows are the caller's rows from there.
void expect_same_window(HeadlessDoor& door, const PtySession& sysop, int scrolled = 0) {
    for (int row = 1; row <= 23; ++row)
        EXPECT_EQ(door.caller_row(row + scrolled), sysop.row_text(row)) << "row " << row;
}

// Ends the session from wherever it stands: the sysop's F8 in a local session (no caller
// answers there), the caller's answers otherwise; the goodbye line on both screens.
void run_to_the_end(Attached& a, DoorCaller& caller, PtySession& sysop) {
    if (a.door.has_caller()) {
        ASSERT_TRUE(caller.decline_to_the_end()) << a.door.caller_screen_text();
        EXPECT_EQ(a.door.wait_exit(10s), 0);
        EXPECT_TRUE(a.door.caller_line_closed());
        EXPECT_EQ(a.door.door_stderr(), "");
    } else {
        wall::Sysop driver(sysop, "n\r");
        EXPECT_EQ(driver.run_to_exit(30s), 0) << sysop.screen_text();
        EXPECT_EQ(a.door.wait_exit(5s), 0);
    }
    sysop.wait_exit(5s);
    EXPECT_TRUE(shows(sysop, Goodbye)) << sysop.screen_text();
    // The door said why it ended the session.
    EXPECT_TRUE(shows(sysop, "the session in " + a.door.dir().string() +
                                 " has ended: returned to the BBS; declined to leave a mark"))
        << sysop.screen_text();
    EXPECT_FALSE(fs::exists(a.door.socket()));
}

class AttachTest : public testing::TestWithParam<DoorLine> {};

TEST_P(AttachTest, TheSysopSeesTheStatusBarAndWhatTheCallerSees) {
    Attached a(GetParam());
    start_and_attach(a);
    PtySession& sysop = a.console->term();
    EXPECT_NE(sysop.row_text(24).find(a.door.has_caller() ? " 1 (38400) DEMO CALLER"
                                                          : " 1 (Local) DEMO CALLER"),
              std::string::npos)
        << sysop.screen_text();
    EXPECT_NE(sysop.row_text(25).find("[End]=Keys"), std::string::npos) << sysop.screen_text();
    for (int row = 24; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            const CellColours c = sysop.colours(row, col);
            ASSERT_EQ(c.fg, Black) << "row " << row << " column " << col;
            ASSERT_EQ(c.bg, LightGrey) << "row " << row << " column " << col;
        }
    const int logo = row_of(sysop, "\u2588");
    ASSERT_GT(logo, 0) << sysop.screen_text();
    EXPECT_EQ(sysop.colours(logo, col_of(sysop, logo, "\u2588")).fg, Blue);
    if (a.door.has_caller()) {
        expect_same_window(a.door, sysop);
        EXPECT_EQ(a.door.caller_colours(logo, col_of(sysop, logo, "\u2588")).fg, Blue);
        // The status bar is the sysop's alone.
        EXPECT_FALSE(a.door.caller_sees("DEMO CALLER")) << a.door.caller_screen_text();
    }

    // PgDn and Home switch the views as on the door's own terminal.
    sysop.send("\x1b[6~");
    ASSERT_TRUE(sysop.wait_for_text(" SPRINGFIELD, IL")) << sysop.screen_text();
    EXPECT_NE(sysop.row_text(25).find("Pwrd : ******"), std::string::npos) << sysop.screen_text();
    sysop.send("\x1b[H");
    ASSERT_TRUE(sysop.wait_for_text("DEMO CALLER")) << sysop.screen_text();

    // The keys view says that F5 does nothing here; F5 itself leaves the session as it is.
    sysop.send(End);
    ASSERT_TRUE(sysop.wait_for_text("[F10] = Chat (F5 off)")) << sysop.screen_text();
    EXPECT_EQ(sysop.row_text(24),
              "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat (F5 off)");
    sysop.send(F5);
    sysop.pump_for(300ms);
    EXPECT_FALSE(sysop.screen_contains("Exited To Dos")) << sysop.screen_text();
    EXPECT_TRUE(sysop.screen_contains(wall::PausePrompt)) << sysop.screen_text();
    EXPECT_FALSE(a.door.caller_sees("Exited To Dos")) << a.door.caller_screen_text();

    // The whole session: what the caller answers, the sysop watches, the wall on both screens.
    DoorCaller caller(a.door);
    if (a.door.has_caller()) {
        caller.say(" ");
        ASSERT_TRUE(caller.expect(remote::More)) << a.door.caller_screen_text();
        ASSERT_TRUE(sysop.wait_for_text(wall::MorePrompt)) << sysop.screen_text();
        sysop.pump_for(100ms);
        expect_same_window(a.door, sysop, 1); // the page scrolled the window one row more
        caller.say("C");
    }
    run_to_the_end(a, caller, sysop);
    if (a.door.has_caller()) {
        EXPECT_TRUE(a.door.caller_sees(Goodbye)) << a.door.caller_screen_text();
    }
}

TEST_P(AttachTest, F8FromTheConsoleEndsTheSession) {
    Attached a(GetParam());
    start_and_attach(a);
    a.console->term().send(F8);
    EXPECT_EQ(a.door.wait_exit(10s), 0);
    EXPECT_EQ(a.console->wait_exit(5s), 0) << a.console->term().screen_text();
    EXPECT_TRUE(a.console->term().screen_contains(Thrown)) << a.console->term().screen_text();
    EXPECT_TRUE(shows(a.console->term(), "has ended: sent back to the BBS by the sysop (F8)"))
        << a.console->term().screen_text();
    EXPECT_TRUE(same_settings(a.console->term().settings(), fresh_settings()));
    EXPECT_FALSE(fs::exists(a.door.socket()));
    if (a.door.has_caller()) {
        EXPECT_TRUE(a.door.caller_sees(Thrown)) << a.door.caller_screen_text();
        EXPECT_TRUE(a.door.caller_sees(Goodbye)) << a.door.caller_screen_text();
        EXPECT_TRUE(a.door.caller_line_closed());
        EXPECT_EQ(a.door.door_stderr(), "");
    }
}

TEST_P(AttachTest, F10OpensAChatInWhichBothSidesType) {
    Attached a(GetParam());
    start_and_attach(a);
    PtySession& sysop = a.console->term();
    DoorCaller caller(a.door);
    sysop.send(F10);
    ASSERT_TRUE(sysop.wait_for_text("Hi, This is THE SYSOP")) << sysop.screen_text();
    sysop.send("hello from the sysop");
    ASSERT_TRUE(sysop.wait_for_text("hello from the sysop")) << sysop.screen_text();
    EXPECT_EQ(colour_of(sysop, "hello from the sysop"), BrightGreen) << sysop.screen_text();
    if (a.door.has_caller()) {
        ASSERT_TRUE(a.door.caller_wait_for("Hi, This is THE SYSOP")) << a.door.caller_screen_text();
        ASSERT_TRUE(a.door.caller_wait_for("hello from the sysop")) << a.door.caller_screen_text();
        caller.say("\rHi From The Caller");
        ASSERT_TRUE(sysop.wait_for_text("Hi From The Caller")) << sysop.screen_text();
        ASSERT_TRUE(a.door.caller_wait_for("Hi From The Caller")) << a.door.caller_screen_text();
        EXPECT_EQ(colour_of(sysop, "Hi From The Caller"), White) << sysop.screen_text();
        // On the caller's screen too, the sysop's line green and the caller's white.
        const int row = caller_row_of(a.door, "Hi From The Caller");
        ASSERT_GT(row, 1) << a.door.caller_screen_text();
        EXPECT_EQ(a.door.caller_row(row - 1).substr(0, 20), "hello from the sysop");
        EXPECT_EQ(a.door.caller_colours(row - 1, 1).fg, BrightGreen);
        EXPECT_EQ(a.door.caller_colours(row, 1).fg, White);
        // Bytes from 128 up reach the console as code page 437 glyphs (0x9B would be a
        // terminal's CSI).
        caller.say(" \xdb\x9b end");
        ASSERT_TRUE(sysop.wait_for_text("Hi From The Caller \u2588\u00a2 end"))
            << sysop.screen_text();
    }
    // ESC on the sysop's keyboard ends the chat; the pause the chat broke into takes its CR,
    // and the wall comes on both screens.
    sysop.send(Esc);
    ASSERT_TRUE(sysop.wait_for_text(wall::MorePrompt)) << sysop.screen_text();
    if (a.door.has_caller()) {
        ASSERT_TRUE(a.door.caller_wait_for(wall::MorePrompt)) << a.door.caller_screen_text();
    }
    sysop.send(F8);
    EXPECT_EQ(a.door.wait_exit(10s), 0);
}

// The sysop leaves in the middle of a chat, with the detach key or with the tool killed: no ESC
// can come from anywhere now, so the chat ends as after one and the session goes on, the time
// limit with it. A console attached again finds the session past the chat.
TEST_P(AttachTest, AChatEndsWhenItsConsoleGoes) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the tool killed" : "the detach key");
        Attached a(GetParam());
        start_and_attach(a);
        PtySession& sysop = a.console->term();
        DoorCaller caller(a.door);
        sysop.send(F10);
        ASSERT_TRUE(sysop.wait_for_text("Hi, This is THE SYSOP")) << sysop.screen_text();
        sysop.send("gone in a moment");
        ASSERT_TRUE(sysop.wait_for_text("gone in a moment")) << sysop.screen_text();
        if (killed)
            kill(sysop.pid(), SIGKILL);
        else
            sysop.send(DetachKey);
        sysop.wait_exit(5s);
        // Only once the door has seen its console go can the chat end: a console attached
        // before that would be the sysop's keyboard still.
        ASSERT_TRUE(a.door.wait_logged("the sysop's chat ended"));
        // The pause the chat broke into takes its CR: the wall.
        if (a.door.has_caller()) {
            ASSERT_TRUE(caller.expect("gone in a moment")) << a.door.caller_screen_text();
            ASSERT_TRUE(caller.expect("\x1b[0;1;33m")) << a.door.caller_screen_text();
            ASSERT_TRUE(caller.expect(remote::More)) << a.door.caller_screen_text();
        }
        Console again({a.door.dir().string()});
        ASSERT_TRUE(again.wait_attached()) << again.term().screen_text();
        ASSERT_TRUE(again.term().wait_for_text(wall::MorePrompt)) << again.term().screen_text();
        again.term().send(F8);
        EXPECT_EQ(a.door.wait_exit(10s), 0);
    }
}

TEST_P(AttachTest, AConsoleTooSmallShowsOneLineUntilItIsLargeEnough) {
    HeadlessDoor door(GetParam());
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
    if (door.has_caller()) {
        // The caller never sees what size the sysop's terminal has.
        ASSERT_TRUE(door.caller_wait_for(wall::PausePrompt)) << door.caller_screen_text();
        EXPECT_FALSE(door.caller_sees("Scrawlix needs a terminal")) << door.caller_screen_text();
    }
    sysop.send(F8);
    EXPECT_EQ(door.wait_exit(10s), 0);
}

TEST_P(AttachTest, UpAddsFiveMinutesThatTheTimeLimitHonours) {
    Attached a(GetParam());
    a.door.set_line("DOOR.SYS", 18, "60"); // one minute
    a.door.set_line("DOOR.SYS", 19, "1");
    start_and_attach(a);
    PtySession& sysop = a.console->term();
    if (a.door.has_caller()) {
        // A caller with five minutes or fewer is warned at once.
        EXPECT_TRUE(a.door.caller_sees("You Have Less Than 5 Minutes Left!"))
            << a.door.caller_screen_text();
    }
    ASSERT_EQ(minutes_left(a.door.dir()), 1);
    sysop.send(Up);
    sysop.pump_for(300ms);
    EXPECT_EQ(minutes_left(a.door.dir()), 6);
    // Five minutes less leaves the one granted: without the five added, the time would be up.
    sysop.send(Down);
    sysop.pump_for(300ms);
    EXPECT_EQ(minutes_left(a.door.dir()), 1);
    EXPECT_FALSE(a.door.exited());
    // Five more below it and the time is up, for the caller too.
    sysop.send(Down);
    ASSERT_TRUE(sysop.wait_for_text("Your Time Has Expired!")) << sysop.screen_text();
    EXPECT_EQ(a.door.wait_exit(10s), 0);
    EXPECT_EQ(a.console->wait_exit(5s), 0);
    EXPECT_TRUE(shows(sysop, "has ended: time expired")) << sysop.screen_text();
    if (a.door.has_caller()) {
        EXPECT_TRUE(a.door.caller_sees("Your Time Has Expired!")) << a.door.caller_screen_text();
        EXPECT_TRUE(a.door.caller_line_closed());
    }
}

TEST_P(AttachTest, DetachAndAttachAgainMidSession) {
    Attached a(GetParam());
    start_and_attach(a);
    PtySession& first = a.console->term();
    DoorCaller caller(a.door);
    // On to the wall: typed by the caller, or by the sysop in a local session.
    if (a.door.has_caller()) {
        caller.say(" ");
        ASSERT_TRUE(caller.expect(remote::More)) << a.door.caller_screen_text();
        caller.say("C");
        ASSERT_TRUE(caller.expect(remote::Pause)) << a.door.caller_screen_text();
    } else {
        first.send(" ");
        ASSERT_TRUE(first.wait_for_text(wall::MorePrompt)) << first.screen_text();
        first.send("C");
    }
    ASSERT_TRUE(first.wait_for_text(wall::PausePrompt)) << first.screen_text();
    first.pump_for(200ms);
    const std::string window = wall::window_text(first);
    const size_t received = a.door.caller_received().size();
    first.send(DetachKey);
    EXPECT_EQ(a.console->wait_exit(5s), 0) << first.screen_text();
    EXPECT_TRUE(shows(first, "detached; the session in")) << first.screen_text();
    EXPECT_TRUE(same_settings(first.settings(), fresh_settings()));
    EXPECT_FALSE(a.door.exited());
    ASSERT_TRUE(a.door.wait_logged(Detached));

    // The second console gets the whole screen at once, where the session stands; the caller
    // has received nothing meanwhile.
    Console again({a.door.dir().string()});
    ASSERT_TRUE(again.wait_attached()) << again.term().screen_text();
    ASSERT_TRUE(again.term().wait_for_text(wall::PausePrompt)) << again.term().screen_text();
    EXPECT_TRUE(wait_window(again.term(), window)) << again.term().screen_text();
    EXPECT_EQ(a.door.caller_received().size(), received);
    if (a.door.has_caller()) {
        // The caller goes on as before, watched from the new console.
        caller.say(" ");
        ASSERT_TRUE(caller.expect(remote::Question)) << a.door.caller_screen_text();
        ASSERT_TRUE(again.term().wait_for_text(wall::Question)) << again.term().screen_text();
        EXPECT_TRUE(a.door.caller_sees(wall::Question)) << a.door.caller_screen_text();
        caller.say("n\r");
    }
    run_to_the_end(a, caller, again.term());
}

// Ending the tool with a signal (SIGHUP: its terminal closed) detaches it: its terminal gets its
// settings back, the door goes on, the caller sees nothing of it, and a console may attach again.
TEST_P(AttachTest, ASignalToTheConsoleDetachesIt) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
        Attached a(GetParam());
        start_and_attach(a);
        const size_t received = a.door.caller_received().size();
        kill(a.console->term().pid(), sig);
        EXPECT_EQ(a.console->wait_exit(5s), 0);
        EXPECT_TRUE(same_settings(a.console->term().settings(), fresh_settings()));
        if (sig == SIGTERM) {
            EXPECT_TRUE(shows(a.console->term(), "detached by a signal"))
                << a.console->term().screen_text();
        }
        EXPECT_FALSE(a.door.exited());
        ASSERT_TRUE(a.door.wait_logged(Detached));
        EXPECT_EQ(a.door.caller_received().size(), received);
        Console again({a.door.dir().string()});
        ASSERT_TRUE(again.wait_attached()) << again.term().screen_text();
        ASSERT_TRUE(again.term().wait_for_text(wall::PausePrompt)) << again.term().screen_text();
        kill(a.door.pid(), SIGTERM);
        EXPECT_EQ(a.door.wait_exit(5s), 128 + SIGTERM);
    }
}

TEST_P(AttachTest, ASecondConsoleIsToldTheSessionIsInUse) {
    Attached a(GetParam());
    start_and_attach(a);
    const size_t received = a.door.caller_received().size();
    Console second({a.door.dir().string()});
    EXPECT_EQ(second.wait_exit(10s), 1);
    EXPECT_TRUE(shows(second.term(), "the session is in use by another console"))
        << second.term().screen_text();
    EXPECT_EQ(a.door.caller_received().size(), received);
    // The first one goes on, and so does the caller.
    a.console->term().send(" ");
    ASSERT_TRUE(a.console->term().wait_for_text(wall::MorePrompt))
        << a.console->term().screen_text();
    if (a.door.has_caller()) {
        ASSERT_TRUE(a.door.caller_wait_for(wall::MorePrompt)) << a.door.caller_screen_text();
    }
    a.console->term().send(F8);
    EXPECT_EQ(a.door.wait_exit(10s), 0);
}

TEST_P(AttachTest, AConsoleOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a console as another user";
    Attached a(GetParam());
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

    // The door's own user still may; the caller has seen nothing of the refused ones.
    Console own({a.door.dir().string()});
    EXPECT_TRUE(own.wait_attached()) << own.term().screen_text();
    if (a.door.has_caller()) {
        ASSERT_TRUE(a.door.caller_wait_for(wall::PausePrompt)) << a.door.caller_screen_text();
        EXPECT_FALSE(a.door.caller_sees("REFUSED")) << a.door.caller_screen_text();
        EXPECT_EQ(a.door.door_stderr(), "");
    }
    own.term().send(F8);
    EXPECT_EQ(a.door.wait_exit(10s), 0);
}

TEST_P(AttachTest, SigtermLeavesNoSocketBehind) {
    Attached a(GetParam());
    start_and_attach(a);
    ASSERT_TRUE(fs::exists(a.door.socket()));
    kill(a.door.pid(), SIGTERM);
    EXPECT_EQ(a.door.wait_exit(5s), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(a.door.socket()));
    EXPECT_EQ(a.console->wait_exit(5s), 0);
    EXPECT_TRUE(shows(a.console->term(), "closed the connection"))
        << a.console->term().screen_text();
    EXPECT_TRUE(same_settings(a.console->term().settings(), fresh_settings()));
    if (a.door.has_caller()) {
        EXPECT_TRUE(a.door.caller_line_closed());
    }
}

TEST_P(AttachTest, ADoorStartedOverAStaleSocketAttachesFine) {
    HeadlessDoor killed(GetParam());
    killed.start();
    ASSERT_TRUE(killed.wait_listening());
    kill(killed.pid(), SIGKILL);
    ASSERT_EQ(killed.wait_exit(5s), 128 + SIGKILL);
    ASSERT_TRUE(fs::is_socket(killed.socket())) << "a killed door leaves its socket";

    HeadlessDoor door(GetParam(), killed.dir());
    door.start();
    ASSERT_TRUE(door.wait_listening()) << "the stale socket was not replaced";
    Console console({door.dir().string()});
    ASSERT_TRUE(console.wait_attached()) << console.term().screen_text();
    ASSERT_TRUE(console.term().wait_for_text(wall::PausePrompt)) << console.term().screen_text();
    if (door.has_caller()) {
        ASSERT_TRUE(door.caller_wait_for(wall::PausePrompt)) << door.caller_screen_text();
    }
    console.term().send(F8);
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_FALSE(fs::exists(door.socket()));
    if (door.has_caller()) {
        EXPECT_TRUE(door.caller_sees(Thrown)) << door.caller_screen_text();
    }
}

TEST_P(AttachTest, ALiveDoorsSocketIsLeftAlone) {
    HeadlessDoor first(GetParam());
    first.start();
    ASSERT_TRUE(first.wait_listening());
    HeadlessDoor second(GetParam(), first.dir());
    second.set_line("DOOR.SYS", 10, "SECOND DOOR");
    second.start();
    // The second door runs on without a socket; the first one still answers on its own.
    if (second.has_caller()) {
        ASSERT_TRUE(second.caller_wait_for(wall::PausePrompt)) << second.caller_screen_text();
    } else {
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_FALSE(second.exited());
    EXPECT_EQ(query(first.dir()), "SESSION 1 60 DEMO CALLER");
    kill(second.pid(), SIGTERM);
    EXPECT_EQ(second.wait_exit(5s), 128 + SIGTERM);
    EXPECT_EQ(query(first.dir()), "SESSION 1 60 DEMO CALLER") << "the second door took it away";
    kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait_exit(5s), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(first.socket()));
}

INSTANTIATE_TEST_SUITE_P(Line, AttachTest, testing::ValuesIn(AllDoorLines), DoorLineTestName());

// The caller hangs up while the sysop watches: the console says that the session ended and why.
class AttachCallerTest : public AttachTest {};

TEST_P(AttachCallerTest, TheConsoleSaysTheCallerHasGone) {
    Attached a(GetParam());
    start_and_attach(a);
    a.door.caller_hang_up();
    EXPECT_EQ(a.door.wait_exit(10s), 0);
    EXPECT_EQ(a.console->wait_exit(5s), 0) << a.console->term().screen_text();
    EXPECT_TRUE(shows(a.console->term(),
                      "the session in " + a.door.dir().string() + " has ended: lost carrier"))
        << a.console->term().screen_text();
    EXPECT_TRUE(same_settings(a.console->term().settings(), fresh_settings()));
}

INSTANTIATE_TEST_SUITE_P(Line, AttachCallerTest, testing::ValuesIn(CallerLines),
                         DoorLineTestName());

// The time limit honours the five minutes: a caller granted one minute would be out 30 seconds
// into the session (1 - 30/60 rounds to 0); with Up from the console at once, the session goes
// on past that, with five minutes left. This needs the door's own clock to pass half a minute,
// so it waits that long.
TEST(Attach, UpKeepsTheCallerOnPastTheGrantedMinute) {
    Attached a(DoorLine::StdioPty);
    a.door.set_line("DOOR.SYS", 18, "60");
    a.door.set_line("DOOR.SYS", 19, "1");
    start_and_attach(a);
    a.console->term().send(Up);
    a.console->term().pump_for(300ms);
    ASSERT_EQ(minutes_left(a.door.dir()), 6);
    a.console->term().pump_for(31s);
    EXPECT_FALSE(a.door.exited());
    EXPECT_FALSE(a.door.caller_sees("Your Time Has Expired!")) << a.door.caller_screen_text();
    // Half a minute gone of the six: 6 - 31/60 rounds to 5.
    EXPECT_EQ(minutes_left(a.door.dir()), 5);
    DoorCaller caller(a.door);
    caller.say(" ");
    ASSERT_TRUE(caller.expect(remote::More)) << a.door.caller_screen_text();
    caller.say("C");
    ASSERT_TRUE(caller.decline_to_the_end()) << a.door.caller_screen_text();
    EXPECT_EQ(a.door.wait_exit(10s), 0);
    EXPECT_EQ(a.door.caller_received().find("Your Time Has Expired!"), std::string::npos);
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

} // namespace
} // namespace e2e
