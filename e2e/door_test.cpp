// The real door, started as the BBS starts it, watched on the sysop's console: a local session
// from the demo files, the sysop's hot keys at the first pause, and the start-up failures.
#include "door_dir.h"
#include "pty_session.h"
#include "wall_sysop.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace e2e {
namespace {

const std::string PausePrompt = "Press [Any Key] To Continue";
const std::string Goodbye = "Returning to Scrawlix Demo BBS.";
const std::string F8 = "\x1b[19~";
const std::string Home = "\x1b[H";
const std::string End = "\x1b[F";
const std::string PgDn = "\x1b[6~";

bool is_clock(const std::string& text) {
    return text.size() == 5 && std::isdigit(static_cast<unsigned char>(text[0])) &&
           std::isdigit(static_cast<unsigned char>(text[1])) && text[2] == ':' &&
           std::isdigit(static_cast<unsigned char>(text[3])) &&
           std::isdigit(static_cast<unsigned char>(text[4]));
}

// Starts the demo session and waits for the banner's pause.
void start_at_pause(PtySession& door) {
    door.start();
    ASSERT_TRUE(door.wait_for_text(PausePrompt)) << door.screen_text();
}

void expect_status_bar_colours(const PtySession& door) {
    for (int row = 24; row <= 25; ++row)
        for (int col = 1; col <= PtySession::Cols; ++col) {
            CellColours c = door.colours(row, col);
            ASSERT_EQ(c.fg, Black) << "row " << row << " column " << col;
            ASSERT_EQ(c.bg, LightGrey) << "row " << row << " column " << col;
        }
}

// Answers whatever prompt stands at the cursor, the way a caller who leaves no mark would, until
// the door ends. Gives the exit code and whether the goodbye line was on the screen on the way.
struct Ending {
    int exit_code = -1;
    bool saw_goodbye = false;
};

Ending answer_until_exit(PtySession& door, std::chrono::seconds limit) {
    Ending ending;
    bool answered_question = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        door.pump_for(100ms);
        ending.saw_goodbye = ending.saw_goodbye || door.screen_contains(Goodbye);
        if (door.exited()) break;
        auto [row, col] = door.cursor();
        std::string here = door.row_text(row);
        std::string above = row > 1 ? door.row_text(row - 1) : "";
        if (here.find(PausePrompt) != std::string::npos) {
            door.send(" ");
        } else if (here.find("MORE - [Y]es") != std::string::npos) {
            door.send("C");
        } else if (!answered_question && (here.find("(Y/N)") != std::string::npos ||
                                          above.find("(Y/N)") != std::string::npos)) {
            door.send("N\r");
            answered_question = true;
        } else {
            continue;
        }
        // A prompt is erased once it is answered; wait for that before looking again.
        const auto erased_by = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < erased_by && !door.exited() &&
               door.row_text(row) == here)
            door.pump_for(20ms);
    }
    ending.exit_code = door.wait_exit(5s);
    ending.saw_goodbye = ending.saw_goodbye || door.screen_contains(Goodbye);
    return ending;
}

TEST(LocalSession, BannerWaitsAtThePauseAboveTheStatusBar) {
    PtySession door;
    start_at_pause(door);

    bool logo = false;
    for (int row = 1; row <= 23; ++row)
        logo = logo || door.row_text(row).find("\u2588") != std::string::npos;
    EXPECT_TRUE(logo) << "no full block of the logo on the screen\n" << door.screen_text();

    // The prompt is the last text of the window, and the cursor waits right behind it.
    auto [row, col] = door.cursor();
    EXPECT_LE(row, 23);
    EXPECT_NE(door.row_text(row).find(PausePrompt), std::string::npos) << door.screen_text();
    for (int below = row + 1; below <= 23; ++below)
        EXPECT_EQ(door.row_text(below), std::string(80, ' ')) << "row " << below;

    // User information: node, "Local", the caller, the start time and the clock.
    std::string top = door.row_text(24);
    EXPECT_EQ(top.substr(0, 22), " 1 (Local) DEMO CALLER") << door.screen_text();
    EXPECT_TRUE(is_clock(top.substr(67, 5))) << top;
    EXPECT_TRUE(is_clock(top.substr(74, 5))) << top;
    std::string bottom = door.row_text(25);
    EXPECT_EQ(bottom.substr(0, 9), " 12/20/24") << bottom;
    EXPECT_NE(bottom.find("Level = 100"), std::string::npos) << bottom;
    EXPECT_NE(bottom.find("[End]=Keys"), std::string::npos) << bottom;
    expect_status_bar_colours(door);
}

TEST(LocalSession, AKeyAtThePauseGoesOnAndTheDoorReturnsToTheBbs) {
    PtySession door;
    const std::string wall = read_file(door.dir() / "SKRIBO.ASC");
    start_at_pause(door);
    door.send("x");
    Ending ending = answer_until_exit(door, 60s);
    EXPECT_EQ(ending.exit_code, 0) << door.screen_text();
    EXPECT_TRUE(ending.saw_goodbye) << door.screen_text();
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"), wall) << "no mark was left";
}

TEST(LocalSession, WallFollowsTheBannerInItsOwnColours) {
    PtySession door;
    start_at_pause(door);
    door.send(" ");
    // The sample wall is longer than the drop file's 22-line page: the first page stops.
    ASSERT_TRUE(door.wait_for_text("MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay"))
        << door.screen_text();

    // The wall's ANSI header reaches the console as drawn: CP437 blocks, bright cyan frame,
    // bright white title on blue.
    int title = wall::window_row_of(door, "THE SCRAWLIX WALL");
    ASSERT_GT(title, 1) << door.screen_text();
    EXPECT_NE(door.row_text(title - 1).find("\u2584\u2584\u2584"), std::string::npos);
    EXPECT_EQ(door.colours(title - 1, 3).fg, BrightCyan);
    int col = static_cast<int>(door.row_text(title).find("THE SCRAWLIX WALL")) + 1;
    EXPECT_EQ(door.colours(title, col).fg, White);
    EXPECT_EQ(door.colours(title, col).bg, Blue);
    EXPECT_NE(wall::window_row_of(door, "\u2591\u2592\u2593"), 0) << door.screen_text();
    // The marks of the first page, each above its signature.
    int first = wall::window_row_of(door, "First!  The paint is still wet.");
    ASSERT_GT(first, 0) << door.screen_text();
    EXPECT_EQ(door.row_text(first + 1).substr(0, 10), "-Ada Quill");
    expect_status_bar_colours(door);
    door.send("C");
    ASSERT_TRUE(door.wait_for_text("-Moderator Mo")) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text(PausePrompt)) << door.screen_text();

    door.send(F8);
    EXPECT_EQ(door.wait_exit(15s), 0) << door.screen_text();
}

TEST(LocalSession, AMarkIsStoredAsTypedSignedAndShownOnTheWall) {
    PtySession door;
    wall::add_sample_scroll(door.dir());
    const std::string wall = read_file(door.dir() / "SKRIBO.ASC");
    start_at_pause(door);
    door.send(" ");
    ASSERT_TRUE(door.wait_for_text("MORE - [Y]es")) << door.screen_text();
    door.send("C");
    ASSERT_TRUE(door.wait_for_text("-Moderator Mo")) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text(PausePrompt)) << door.screen_text();
    door.send(" ");
    ASSERT_TRUE(door.wait_for_text("Mark Scrawlix?! (Y/N)")) << door.screen_text();
    door.send("y\r");
    ASSERT_TRUE(door.wait_for_text("Enter your mark!? max. 70 characters")) << door.screen_text();
    // Mixed case stays; the trailing blanks go.
    door.send("Hello, Wall!  \r");
    ASSERT_TRUE(door.wait_for_text("MORE - [Y]es")) << door.screen_text();
    door.send("C");
    ASSERT_TRUE(door.wait_for_text("-DEMO CALLER")) << door.screen_text();
    ASSERT_TRUE(door.wait_for_text(PausePrompt)) << door.screen_text();
    int mark = wall::window_row_of(door, "-DEMO CALLER") - 1;
    ASSERT_GT(mark, 0);
    EXPECT_EQ(door.row_text(mark).substr(0, 13), "Hello, Wall! ") << door.screen_text();
    EXPECT_NE(wall::window_row_of(door, "-Moderator Mo"), 0) << "the wall again, old marks above";

    door.send(" ");
    EXPECT_TRUE(door.wait_for_text(Goodbye)) << door.screen_text();
    EXPECT_EQ(door.wait_exit(10s), 0) << door.screen_text();
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"), wall + "Hello, Wall!\r\n-DEMO CALLER\r\n");
}

TEST(LocalSession, F8ThrowsTheCallerOut) {
    PtySession door;
    start_at_pause(door);
    door.send(F8);
    ASSERT_TRUE(door.wait_for_text("Returning You To The BBS")) << door.screen_text();
    // The throw-out line is written in bright red (the session has ANSI graphics).
    for (int row = 1; row <= 23; ++row) {
        size_t at = door.row_text(row).find("Returning You To The BBS");
        if (at != std::string::npos) {
            EXPECT_EQ(door.colours(row, static_cast<int>(at) + 1).fg, BrightRed);
        }
    }
    EXPECT_TRUE(door.wait_for_text(Goodbye, 10s)) << door.screen_text();
    EXPECT_EQ(door.wait_exit(10s), 0) << door.screen_text();
}

TEST(LocalSession, HomeEndAndPgDnSwitchTheStatusView) {
    PtySession door;
    start_at_pause(door);
    const auto cursor_at_pause = door.cursor();

    struct View {
        std::string key, row24, row25;
    };
    const View views[] = {
        {End, "[F5] = Dos Shell", "[Home] = User Info"},
        {PgDn, "SPRINGFIELD, IL", " Pwrd : ******"},
        {Home, " 1 (Local) DEMO CALLER", "[End]=Keys"},
        {End, "[F8] = Twit", "[CF10] = Answer Page"},
    };
    for (const View& view : views) {
        door.send(view.key);
        ASSERT_TRUE(door.wait_for_text(view.row24)) << view.row24 << "\n" << door.screen_text();
        EXPECT_NE(door.row_text(24).find(view.row24), std::string::npos) << door.screen_text();
        EXPECT_NE(door.row_text(25).find(view.row25), std::string::npos) << door.screen_text();
        expect_status_bar_colours(door);
        // The view changes under the prompt, which keeps waiting where it was.
        EXPECT_EQ(door.cursor(), cursor_at_pause);
        EXPECT_TRUE(door.screen_contains(PausePrompt)) << door.screen_text();
    }
    EXPECT_NE(door.row_text(25).find("\u2191\u2193] = Time"), std::string::npos)
        << door.row_text(25);

    EXPECT_FALSE(door.exited());
    door.send(F8);
    EXPECT_EQ(door.wait_exit(15s), 0) << door.screen_text();
}

// Start-up that cannot go on: the sysop reads why on the local console, the door ends with 0.
struct StartupFailure {
    const char* name;
    std::function<void(PtySession&)> break_files;
    const char* message;
    bool waits; // the message stays for a while before the door ends
};

void PrintTo(const StartupFailure& failure, std::ostream* os) {
    *os << failure.name;
}

class StartupFailureTest : public testing::TestWithParam<StartupFailure> {};

TEST_P(StartupFailureTest, ShowsWhyAndEndsWithZero) {
    const StartupFailure& failure = GetParam();
    PtySession door;
    failure.break_files(door);
    door.start();
    ASSERT_TRUE(door.wait_for_text(failure.message)) << door.screen_text();
    if (failure.waits) {
        EXPECT_EQ(door.wait_exit(3s), -1) << "the message must stay on the screen a while";
    }
    EXPECT_EQ(door.wait_exit(15s), 0) << door.screen_text();
    EXPECT_TRUE(door.screen_contains(failure.message)) << door.screen_text();
}

INSTANTIATE_TEST_SUITE_P(
    Door, StartupFailureTest,
    testing::Values(
        StartupFailure{"NoDoorCnf",
                       [](PtySession& d) { std::filesystem::remove(d.dir() / "DOOR.CNF"); },
                       "Could Not Read DOOR.CNF", true},
        StartupFailure{"NoDropFile", [](PtySession& d) { d.set_line("DOOR.CNF", 1, "NOWHERE"); },
                       "Could Not Read DOOR.SYS", false},
        StartupFailure{"Com3", [](PtySession& d) { d.set_line("DOOR.SYS", 1, "COM3:"); },
                       "Could Not Initialize Communications Port", false}),
    [](const testing::TestParamInfo<StartupFailure>& info) { return info.param.name; });

} // namespace
} // namespace e2e
