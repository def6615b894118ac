// The wall as a sysop meets it on the local console of the real door: the question answered
// both ways, a mark typed and found in the wall file, MORE prompts at the drop file's page
// length, a wall that ends in Ctrl-Z padding, and a wall of 40 MB.
#include "pty_session.h"
#include "wall_sysop.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e::wall {
namespace {

namespace fs = std::filesystem;

const std::string Goodbye = "Returning to Scrawlix Demo BBS.";
const std::string F8 = "\x1b[19~";

// Rows `rows` stand one below the other somewhere in the output window, each row starting
// with its text.
bool window_shows(const PtySession& door, const std::vector<std::string>& rows) {
    for (int top = 1; top + int(rows.size()) - 1 <= 23; ++top) {
        bool all = true;
        for (size_t i = 0; i < rows.size() && all; ++i)
            all = door.row_text(top + int(i)).starts_with(rows[i]);
        if (all) return true;
    }
    return false;
}

// Both answers to the question on the demo door, with its sample SCROLL in place.
struct AnswerPath {
    const char* name;
    std::string answer;
    std::string mark;                   // typed at the mark's prompt, Enter included
    std::string appended;               // what the wall file gains
    std::vector<std::string> last_page; // rows above the last pause
};

void PrintTo(const AnswerPath& path, std::ostream* os) {
    *os << path.name;
}

class AnswerPathTest : public testing::TestWithParam<AnswerPath> {};

TEST_P(AnswerPathTest, WallFileAndScreen) {
    const AnswerPath& path = GetParam();
    PtySession door;
    add_sample_scroll(door.dir());
    const std::string wall = read_file(door.dir() / "SKRIBO.ASC");

    Sysop sysop(door, path.answer, path.mark);
    sysop.watch({Goodbye});
    door.start();
    ASSERT_TRUE(sysop.run_until(Prompt::Question, std::chrono::seconds(20))) << door.screen_text();
    ASSERT_TRUE(sysop.answer());
    // The wall again (after the mark, if any), then the last pause.
    ASSERT_TRUE(sysop.run_until(Prompt::Pause, std::chrono::seconds(20))) << door.screen_text();
    EXPECT_TRUE(window_shows(door, path.last_page)) << door.screen_text();
    const int code = sysop.run_to_exit(std::chrono::seconds(20));

    EXPECT_EQ(code, 0) << door.screen_text();
    EXPECT_EQ(sysop.answers(Prompt::MarkEntry), path.mark.empty() ? 0 : 1);
    EXPECT_TRUE(sysop.seen(Goodbye)) << door.screen_text();
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"), wall + path.appended);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, AnswerPathTest,
    testing::Values(AnswerPath{"Mark",
                               "y\r",
                               "MiXeD Case, kept As Typed: 42!\r",
                               "MiXeD Case, kept As Typed: 42!\r\n-DEMO CALLER\r\n",
                               {"-Moderator Mo", "MiXeD Case, kept As Typed: 42!", "-DEMO CALLER"}},
                    AnswerPath{"Decline", "n\r", "", "", {"-Moderator Mo", "", Declined}}),
    [](const testing::TestParamInfo<AnswerPath>& info) { return info.param.name; });

// A wall of numbered lines under a page length of 10: MORE stops after every tenth line,
// Y shows one more page, R starts over, C runs on to the end.
TEST(WallPaging, MoreAtTheDropFilesPageLength) {
    PtySession door;
    door.set_line("DOOR.SYS", 21, "10");
    std::string lines;
    char line[32];
    for (int i = 1; i <= 60; ++i) {
        std::snprintf(line, sizeof line, "wall line %02d\r\n", i);
        lines += line;
    }
    write_file(door.dir() / "SKRIBO.ASC", lines);

    Sysop sysop(door, "n\r");
    door.start();
    ASSERT_TRUE(sysop.run_until(Prompt::More, std::chrono::seconds(10))) << door.screen_text();

    // The prompt stands right below the page's ten lines, before anything of the next page.
    const auto expect_page_ends_at = [&](int last) {
        const int row = door.cursor().first;
        ASSERT_GT(row, 10);
        char text[32];
        for (int i = 0; i < 10; ++i) {
            std::snprintf(text, sizeof text, "wall line %02d", last - i);
            EXPECT_EQ(door.row_text(row - 1 - i).find(text), 0u) << door.screen_text();
        }
    };
    expect_page_ends_at(10);

    ASSERT_TRUE(sysop.answer("Y"));
    ASSERT_TRUE(sysop.run_until(Prompt::More, std::chrono::seconds(10))) << door.screen_text();
    expect_page_ends_at(20);

    ASSERT_TRUE(sysop.answer("R"));
    ASSERT_TRUE(sysop.run_until(Prompt::More, std::chrono::seconds(10))) << door.screen_text();
    expect_page_ends_at(10);

    ASSERT_TRUE(sysop.answer("C"));
    ASSERT_TRUE(sysop.run_until(Prompt::Pause, std::chrono::seconds(10))) << door.screen_text();
    EXPECT_NE(window_row_of(door, "wall line 60"), 0) << door.screen_text();

    EXPECT_EQ(sysop.run_to_exit(std::chrono::seconds(30)), 0) << door.screen_text();
}

// A wall that ends in an end-of-file mark and whatever followed it: the mark goes where the
// first Ctrl-Z stood and the file ends with the signature line.
struct EofTail {
    const char* name;
    std::string tail;
};

void PrintTo(const EofTail& tail, std::ostream* os) {
    *os << tail.name;
}

const std::string TailedWall = "\x1b[0;1;36m THE WALL \x1b[0m\r\nold mark\r\n-Old Caller\r\n";

class EofTailTest : public testing::TestWithParam<EofTail> {};

TEST_P(EofTailTest, IsReplacedByTheMark) {
    PtySession door;
    write_file(door.dir() / "SKRIBO.ASC", TailedWall + GetParam().tail);

    Sysop sysop(door, "y\r", "after the tail\r");
    door.start();
    EXPECT_EQ(sysop.run_to_exit(std::chrono::seconds(60)), 0) << door.screen_text();
    EXPECT_EQ(read_file(door.dir() / "SKRIBO.ASC"),
              TailedWall + "after the tail\r\n-DEMO CALLER\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Wall, EofTailTest,
    testing::Values(EofTail{"OneEofMark", "\x1a"},
                    // Padding as a block transfer leaves it: Ctrl-Z up to a multiple of 128.
                    EofTail{"PaddingToTheBlock", std::string(128 - TailedWall.size(), '\x1a')},
                    EofTail{"MetadataRecordAfterTheMark",
                            std::string("\x1a") + "META00" + std::string(20, ' ') +
                                "Wall of the week" + std::string(30, ' ') + "20241220" +
                                std::string("\x04\x00\x01\x50\x00\x19", 6)}),
    [](const testing::TestParamInfo<EofTail>& info) { return info.param.name; });

// ANSI art up to `size` bytes, then a last line to look for.
std::string ansi_wall(size_t size, const std::string& last_line) {
    return harness::ansi_wall(size) + last_line + "\r\n";
}

// Page length 0 runs the wall through without a stop; the door gets to the end of 40 MB and
// waits at the pause below it. (How fast is measured in bench/, not here.)
TEST(BigWall, FortyMegabytesRunThroughToThePause) {
    PtySession door;
    door.set_line("DOOR.SYS", 21, "0");
    write_file(door.dir() / "SKRIBO.ASC", ansi_wall(40u << 20, "the last line of the big wall"));

    Sysop sysop(door, "n\r");
    door.start();
    ASSERT_TRUE(sysop.run_until(Prompt::Pause, std::chrono::seconds(10))) << door.screen_text();
    ASSERT_TRUE(sysop.answer());
    // The wall ends, then the pause: a generous limit, only so a door that hangs fails.
    ASSERT_TRUE(sysop.run_until(Prompt::Pause, std::chrono::seconds(90))) << door.screen_text();
    const int last = window_row_of(door, "the last line of the big wall");
    ASSERT_GT(last, 0) << door.screen_text();
    EXPECT_GT(door.cursor().first, last);
    EXPECT_EQ(sysop.answers(Prompt::More), 0);

    door.send(F8);
    EXPECT_EQ(door.wait_exit(std::chrono::seconds(15)), 0) << door.screen_text();
}

} // namespace
} // namespace e2e::wall
