// SHOWFILE on the scripted machine: a wall shown to a caller on COM1 at 38400 and on the
// sysop's console at once, read in records of 1024 bytes, paged at the drop file's page
// length, broken off from either side, shown again on Redisplay, and read while other nodes
// change it.
#include "support/harness.h"

#include "scrawlix/initdoor.h"
#include "scrawlix/session.h"
#include "scrawlix/showfile.h"
#include "scrawlix/status.h"
#include "scrawlix/telvine.h"

#include "scrawlix/machine/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace {

using harness::DoorRun;
using harness::Outcome;

const std::string Yellow = "\x1b[0;1;33m";
const std::string MorePrompt = "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN"
                               "\x1b[33m]o, [\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR"
                               "\x1b[33m]edisplay\x1b[0m ";
const std::string MoreErased = "\x1b[45D\x1b[K" + Yellow;
const std::string More = MorePrompt + MoreErased;
const std::string Pause =
    "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m \x1b[28D\x1b[K" + Yellow;

// Line n of a test wall as the local window shows it: 38 characters.
std::string visible(int n) {
    char head[16];
    std::snprintf(head, sizeof head, "Line %03d ", n);
    return head + std::string(29, '.');
}

// Lines from..to of a test wall, 40 bytes each with their CR LF.
std::string lines(int from, int to) {
    std::string s;
    for (int n = from; n <= to; ++n) s += visible(n) + "\r\n";
    return s;
}

// What the caller receives from a display that ran through `body` without being broken off:
// the line end before it, the text colour, the file's bytes, the line end after it.
std::string framed(const std::string& body) {
    return "\r\n" + Yellow + body + "\r\n";
}

// What the caller receives of a wall that holds clear screens: the cursor home right after
// every one, and every other byte as it is.
std::string homed(const std::string& wall) {
    std::string out;
    for (size_t from = 0;;) {
        const size_t clear = wall.find("\x1b[2J", from);
        if (clear == std::string::npos) return out + wall.substr(from);
        out += wall.substr(from, clear + 4 - from) + "\x1b[H";
        from = clear + 4;
    }
}

// The same, for a display broken off by Ctrl-K or Ctrl-X: one more line end.
std::string broken_off(const std::string& body) {
    return "\r\n" + Yellow + body + "\r\n\r\n";
}

size_t line_ends(const std::string& s) {
    return size_t(std::count(s.begin(), s.end(), '\n'));
}

struct Shown {
    Outcome out;
    std::string sent; // what the caller received from the display on
};

// Starts a session and shows the wall. `before` runs after start-up, just before the display.
Shown show(DoorRun& door, const std::function<void()>& before = {}) {
    size_t start = 0;
    Shown s;
    s.out = door.run([&] {
        READCNF("DOOR.CNF");
        INITDOOR();
        if (before) before();
        start = door.machine.line.sent.size();
        SHOWFILE("SKRIBO.ASC");
    });
    s.sent = s.out.sent.substr(std::min(start, s.out.sent.size()));
    return s;
}

TEST(ShowFileChoice, AnsiCallersGetTheCompanionWhereThereIsOne) {
    struct Case {
        const char* graphics;
        const char* plain;     // SKRIBO.ASC, or none
        const char* companion; // SKRIBO.ASCG, or none
        const char* shown;     // none: nothing at all goes out
    } cases[] = {
        {"GR", nullptr, nullptr, nullptr},
        {"NG", nullptr, nullptr, nullptr},
        {"GR", "plain wall\r\n", nullptr, "plain wall\r\n"},
        {"GR", "plain wall\r\n", "ansi wall\r\n", "ansi wall\r\n"},
        {"GR", nullptr, "ansi wall\r\n", "ansi wall\r\n"},
        {"NG", "plain wall\r\n", "ansi wall\r\n", "plain wall\r\n"},
        {"NG", nullptr, "ansi wall\r\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.graphics) + " plain " + (c.plain ? "yes" : "no") +
                     " companion " + (c.companion ? "yes" : "no"));
        DoorRun door;
        door.remote();
        door.drop[19] = c.graphics;
        if (c.plain) door.dir.write("SKRIBO.ASC", c.plain);
        if (c.companion) door.dir.write("SKRIBO.ASCG", c.companion);
        Shown s = show(door, [] { Session.LineCount = 5; });
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        if (c.shown == nullptr) {
            EXPECT_EQ(s.sent, "");
            EXPECT_EQ(Session.LineCount, 5); // not even a line end was counted
            EXPECT_EQ(s.out.screen.row, 0);
            EXPECT_EQ(s.out.screen.col, 0);
            continue;
        }
        const std::string colour = std::string(c.graphics) == "GR" ? Yellow : "";
        EXPECT_EQ(s.sent, "\r\n" + colour + c.shown + "\r\n");
        std::string local = c.shown;
        local.resize(local.size() - 2);
        EXPECT_EQ(s.out.row(2), local);
    }
}

TEST(ShowFile, EmptyWallFramesNothingAndPutsTheSessionBack) {
    DoorRun door;
    door.remote();
    door.dir.write("SKRIBO.ASC", "");
    Shown s = show(door, [] { STATUS(ViewKeysHelp); });
    ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
    EXPECT_EQ(s.sent, "\r\n" + Yellow + "\r\n");
    EXPECT_EQ(Session.LineCount, 1); // the closing line end only: counting starts after the first

    // The status bar is back in its view of the caller, and the session as before the display.
    EXPECT_EQ(s.out.row(24).substr(0, 24), " 1 (38400) JOHN Q PUBLIC");
    EXPECT_TRUE(s.out.screen.cursor_visible());
    EXPECT_EQ(Session.PagingEnabled, 0);
    EXPECT_EQ(Session.StopRequest, 0);
    EXPECT_EQ(Session.RedisplayRequest, 0);
    EXPECT_EQ(Session.DisplayMode, 0);
    EXPECT_EQ(Session.LocalMode, 0);
}

// Every byte of the wall reaches the caller, in order and once, whatever the record
// boundaries cut; every LF is one line counted, however the line is split between records.
TEST(ShowFileRecords, EveryByteGoesOutOnceAndEveryLineCountsOnce) {
    std::string binary;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) binary += char(b);
    const std::string one_record = lines(1, 25) + std::string(22, 'x') + "\r\n";
    struct Case {
        const char* name;
        std::string wall;
        std::string on_screen; // a row the local window shows at the end, whole
    } cases[] = {
        {"exactly 1024 bytes", one_record, std::string(22, 'x')},
        {"1025 bytes", one_record + "!", "!"},
        {"a line across the record boundary", lines(1, 30), visible(26)},
        {"LF as the last byte of a record", std::string(1022, 'a') + "\r\nnext\r\n", "next"},
        {"LF as the second-last byte", std::string(1021, 'a') + "\r\nznext\r\n", "znext"},
        {"no final line end", "first\r\nsecond", "second"},
        {"NUL bytes", std::string("a\0b\r\n\0\0\0\r\nc\0", 11), "a b"},
        {"a 100 KB line", std::string(102400, 'x') + "\r\nafter\r\n", "after"},
        {"binary bytes 0 to 255", binary + "\r\nafter\r\n", "after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoorRun door;
        door.remote();
        door.drop[20] = "9999"; // no page ends
        door.dir.write("SKRIBO.ASC", c.wall);
        Shown s = show(door);
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        EXPECT_TRUE(s.sent == framed(c.wall)) << "the caller's bytes differ from the wall";
        EXPECT_EQ(size_t(Session.LineCount), line_ends(c.wall) + 1);
        EXPECT_TRUE(s.out.shows("\n" + c.on_screen + "\n")) << s.out.text();
        EXPECT_EQ(s.out.row(24).substr(0, 24), " 1 (38400) JOHN Q PUBLIC");
    }
}

TEST(ShowFile, MorePromptComesAtTheDropFilesPageLength) {
    struct Case {
        const char* page_length; // nullptr: the harness drop file's 23
        int page;
    } cases[] = {{nullptr, 23}, {"10", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        DoorRun door;
        door.remote();
        if (c.page_length) door.drop[20] = c.page_length;
        door.dir.write("SKRIBO.ASC", lines(1, 30));
        for (int answer = 1; answer <= 3; ++answer) door.machine.caller_at(3000 * answer, "Y");
        Shown s = show(door);
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        std::string expected;
        for (int n = 1; n <= 30; ++n) expected += lines(n, n) + (n % c.page == 0 ? More : "");
        EXPECT_EQ(s.sent, framed(expected));
    }
}

// The sysop's cursor is hidden while the file goes out and shown while the MORE prompt waits.
// Each session here ends where it stands, so the screen keeps the cursor as it was then: the
// sysop sends the caller back (F8) while the first lines go out (each takes 10 ms on the line),
// or the caller walks away from the first MORE prompt.
TEST(ShowFile, LocalCursorIsHiddenWhileTheFileGoesOutAndShownAtTheMorePrompt) {
    const struct {
        const char* when;
        bool sysop_sends_back;
        const char* ending;
        bool more_shown, cursor_visible;
    } cases[] = {
        {"the sysop's F8 as the wall goes out", true, "Returning You To The BBS", false, false},
        {"the idle guard at the MORE prompt", false, "No Response In 4 Minutes!", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        DoorRun door;
        door.remote();
        door.dir.write("SKRIBO.ASC", lines(1, 60));
        bool shown_whole = false;
        Outcome out = door.run([&] {
            READCNF("DOOR.CNF");
            INITDOOR();
            if (c.sysop_sends_back) door.machine.key_at(door.machine.now_ms() + 30, harness::F8);
            SHOWFILE("SKRIBO.ASC");
            shown_whole = true;
        });
        EXPECT_FALSE(shown_whole);
        EXPECT_NE(out.sent.find(c.ending), std::string::npos);
        EXPECT_EQ(out.sent.find("MORE - ") != std::string::npos, c.more_shown);
        EXPECT_EQ(out.screen.cursor_visible(), c.cursor_visible);
        if (c.sysop_sends_back) {
            EXPECT_NE(out.sent.find(lines(2, 2)), std::string::npos); // the display had begun
        }
    }
}

TEST(ShowFile, LeadingBraceShowsWithoutPromptsButCtrlKStillBreaksOff) {
    const std::string wall = "{" + lines(1, 100);
    const std::string sent_wall = std::string(1, '\0') + lines(1, 100);
    {
        DoorRun door;
        door.remote();
        door.dir.write("SKRIBO.ASC", wall);
        Shown s = show(door);
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        EXPECT_EQ(s.sent, framed(sent_wall)); // a NUL in place of the brace, no MORE at 23
    }
    {
        DoorRun door;
        door.remote();
        door.dir.write("SKRIBO.ASC", wall);
        door.machine.caller_at(500, "\x0b");
        Shown s = show(door);
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        const size_t shown = line_ends(s.sent) - 3;
        EXPECT_GT(shown, 10u);
        EXPECT_LT(shown, 100u);
        EXPECT_EQ(s.sent, broken_off(std::string(1, '\0') + lines(1, int(shown))));
    }
}

TEST(ShowFile, LeadingAtSignPausesEveryPageAndTakesNoAbortKey) {
    DoorRun door;
    door.remote();
    door.dir.write("SKRIBO.ASC", "@" + lines(1, 50));
    // Typed while the first page goes out: not taken there, it answers the first pause.
    door.machine.caller_at(50, "\x0b");
    door.machine.caller_at(5000, "\x18");
    Shown s = show(door);
    ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
    const std::string first = std::string(1, '\0') + lines(1, 23);
    EXPECT_EQ(s.sent, framed(first + Pause + lines(24, 46) + Pause + lines(47, 50)));
    EXPECT_EQ(s.out.ended_ms / 1000, 5); // the second pause waited for the caller's Ctrl-X
}

// The caller's terminal clears itself with the sequence the wall carries, and is homed right
// after every one; the sysop's console clears only the window, and only for the first piece of
// the display.
TEST(ShowFile, ClearScreenOfTheFirstPieceClearsOnlyTheLocalWindow) {
    struct Case {
        const char* name;
        std::string wall;
        std::vector<std::string> rows; // rows 1, 2, ... of the local window at the end
    } cases[] = {
        {"in the first line",
         "\x1b[2JWelcome to the wall\r\nSecond line\r\n",
         {"    Welcome to the wall", "Second line", ""}},
        {"twice in the first line", "\x1b[2JA\x1b[2JB\r\n", {"B", ""}},
        {"in a later line", "First line\r\nX\x1b[2JY\r\n", {"Y", ""}},
        {"nowhere", "Plain\r\n", {"Left over from the banner", "", "Plain", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoorRun door;
        door.remote();
        door.dir.write("SKRIBO.ASC", c.wall);
        Shown s = show(door, [] { DISPLAY("Left over from the banner", 0, 1); });
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        EXPECT_EQ(s.sent, framed(homed(c.wall)));
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(s.out.row(int(r) + 1), c.rows[r]) << "row " << r + 1;
    }
    // What the window clear leaves is blank in the normal attribute, not in the text colour the
    // console's own clear would use.
    DoorRun door;
    door.remote();
    door.dir.write("SKRIBO.ASC", cases[0].wall);
    Shown s = show(door);
    EXPECT_EQ(s.out.attr(10, 1), 0x07);
    EXPECT_EQ(s.out.attr(1, 1), 0x0E); // the NULs that stand in for the sequence
}

// The display's 1 KB records cut a clear screen in two wherever a record ends: the caller is
// homed right after it all the same, and only after a whole clear screen.
TEST(ShowFile, AClearScreenCutByARecordsEndStillHomesTheCaller) {
    const std::string first = "AAA\r\n";
    const auto across = [&](const std::string& before, const std::string& after) {
        return first + std::string(1024 - first.size() - before.size(), 'A') + before + after +
               " B\r\nlast\r\n";
    };
    const std::string cases[] = {
        across("", "\x1b[2J"),        across("\x1b", "[2J"),     across("\x1b[", "2J"),
        across("\x1b[2", "J"),        across("\x1b[2J", ""),     across("\x1b[", "2K"),
        across("\x1b[", "2J\x1b[2J"), across("\x1b\x1b[", "2J"), across("\x1b[2", "2J"),
    };
    for (const std::string& wall : cases) {
        SCOPED_TRACE(wall.substr(1015, 14));
        DoorRun door;
        door.remote();
        door.drop[20] = "9999"; // no page ends
        door.dir.write("SKRIBO.ASC", wall);
        Shown s = show(door);
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        EXPECT_EQ(s.sent, framed(homed(wall)));
    }
}

TEST(ShowFile, RedisplayOnTheLastRecordShowsTheWallAgainFromItsFirstByte) {
    DoorRun door;
    door.remote();
    door.drop[20] = "30"; // line 30 ends at byte 1200, in the last record
    door.dir.write("SKRIBO.ASC", lines(1, 40));
    door.machine.caller_at(2000, "R");
    door.machine.caller_at(4000, "N");
    Shown s = show(door);
    ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
    EXPECT_EQ(s.sent, "\r\n" + Yellow + lines(1, 30) + More + lines(1, 30) + More + "\r\n\r\n");
    EXPECT_EQ(Session.StopRequest, 0);
    EXPECT_EQ(Session.RedisplayRequest, 0);
}

TEST(ShowFile, RedisplayPassesTheClearScreenToTheConsoleAsItIs) {
    DoorRun door;
    door.remote();
    door.drop[20] = "3";
    const std::string wall = "\x1b[2JTop\r\nMiddle\r\nBottom\r\n";
    door.dir.write("SKRIBO.ASC", wall);
    door.machine.caller_at(2000, "R");
    door.machine.caller_at(4000, "Y");
    Shown s = show(door);
    ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
    // Shown again, the first piece is what the file holds, and the caller is homed again.
    EXPECT_EQ(s.sent, framed(homed(wall) + More + homed(wall) + More));
    EXPECT_EQ(s.out.row(1), "Top"); // the console cleared itself: no NULs before the text
    EXPECT_EQ(s.out.row(2), "Middle");
}

TEST(ShowFileAbort, CtrlKAndCtrlXFromEitherSideBreakOff) {
    struct Case {
        const char* name;
        bool from_caller;
        uint16_t key;
        bool breaks_off;
    } cases[] = {
        {"caller's Ctrl-K", true, 11, true},
        {"caller's Ctrl-X", true, 24, true},
        {"sysop's Ctrl-K", false, harness::CtrlK, true},
        {"sysop's Ctrl-X", false, harness::CtrlX, true},
        {"caller's other key", true, 'a', false},
        {"sysop's other key", false, hw::key_word_for_char('a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoorRun door;
        door.remote();
        door.drop[20] = "9999";
        door.dir.write("SKRIBO.ASC", lines(1, 100)); // about a second on the line
        if (c.from_caller)
            door.machine.caller_at(300, std::string(1, char(c.key)));
        else
            door.machine.key_at(300, c.key);
        Shown s = show(door);
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        if (!c.breaks_off) {
            EXPECT_EQ(s.sent, framed(lines(1, 100)));
            continue;
        }
        const int shown = int(line_ends(s.sent)) - 3;
        EXPECT_GT(shown, 10);
        EXPECT_LT(shown, 100);
        EXPECT_EQ(s.sent, broken_off(lines(1, shown)));
        EXPECT_EQ(Session.LineCount, 2); // set back to 0, then the two line ends
    }
}

// After the caller chose Continuous a local key ends the look between two lines at once, so a
// Ctrl-K the caller sent at the same moment is only seen a line later.
TEST(ShowFileAbort, NonStopSwallowsALocalKeyBeforeTheCallersByte) {
    struct Case {
        const char* answer;
        int lines_shown;
    } cases[] = {{"C", 6}, {"Y", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        DoorRun door;
        door.remote();
        door.drop[20] = "5";
        door.dir.write("SKRIBO.ASC", lines(1, 9));
        // The prompt takes the caller's answer first; the sysop's key and the Ctrl-K wait.
        door.machine.caller_at(1000, std::string(c.answer) + "\x0b");
        door.machine.key_at(1000, hw::key_word_for_char('a'));
        Shown s = show(door);
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        EXPECT_EQ(s.sent, broken_off(lines(1, 5) + More + lines(6, c.lines_shown)));
    }
}

TEST(ShowFile, LocalSessionSendsNothingAndTheSysopBreaksOff) {
    DoorRun door;
    door.dir.write("SKRIBO.ASC", lines(1, 40));
    door.machine.key_at(0, harness::CtrlK); // waiting before the wall begins
    Shown s = show(door);
    ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
    EXPECT_EQ(s.out.sent, "");
    EXPECT_EQ(s.out.row(2), visible(1));
    EXPECT_EQ(s.out.row(3), "");
    EXPECT_FALSE(s.out.shows(visible(2)));
}

// The file services of the scripted machine, with another node at work on the wall: it
// changes the wall right after the display's first read of it, and reads may come back in
// small parts or fail.
class BusyWall : public hw::scripted::ScriptedFiles {
public:
    using ScriptedFiles::ScriptedFiles;
    std::function<void()> after_first_read;
    size_t most_per_read = 0; // 0: as much as asked for
    bool later_reads_fail = false;

    int open(const std::string& path, int flags) override {
        const int fd = ScriptedFiles::open(path, flags);
        if (fd >= 0 && path.ends_with("/SKRIBO.ASC")) wall_ = fd;
        return fd;
    }
    int close(int fd) override {
        if (fd == wall_) wall_ = -1;
        return ScriptedFiles::close(fd);
    }
    int64_t read(int fd, void* buf, size_t n) override {
        if (fd != wall_) return ScriptedFiles::read(fd, buf, n);
        if (reads_++ > 0 && later_reads_fail) return -EIO;
        const int64_t r =
            ScriptedFiles::read(fd, buf, most_per_read ? std::min(n, most_per_read) : n);
        if (after_first_read) std::exchange(after_first_read, nullptr)();
        return r;
    }
    int reads() const { return reads_; }

private:
    int wall_ = -1;
    int reads_ = 0;
};

Shown show_busy(DoorRun& door, BusyWall& files) {
    size_t start = 0;
    Shown s;
    s.out = door.run([&] {
        hw::Machine m = door.machine.services();
        m.files = &files;
        hw::install(m);
        READCNF("DOOR.CNF");
        INITDOOR();
        start = door.machine.line.sent.size();
        SHOWFILE("SKRIBO.ASC");
    });
    s.sent = s.out.sent.substr(std::min(start, s.out.sent.size()));
    return s;
}

// The wall shown to a remote caller while another node changes it just after the display's
// first read of it: cut to `length_after` bytes, or (-1) grown by a mark; the wall is read at
// most `most_per_read` bytes a read (0: as much as asked). `reads` gives the reads of the wall.
Shown show_changed_wall(const std::string& wall, int64_t length_after, size_t most_per_read,
                        int& reads) {
    DoorRun door;
    door.remote();
    door.drop[20] = "9999";
    door.dir.write("SKRIBO.ASC", wall);
    BusyWall files(door.dir.path());
    files.most_per_read = most_per_read;
    const std::filesystem::path path = door.dir.path() + "/SKRIBO.ASC";
    files.after_first_read = [&] {
        if (length_after >= 0) {
            std::filesystem::resize_file(path, uintmax_t(length_after));
        } else {
            std::ofstream(path, std::ios::binary | std::ios::app) << "A new mark\r\n-BOB\r\n";
        }
    };
    Shown s = show_busy(door, files);
    reads = files.reads();
    return s;
}

TEST(ShowFileBusyWall, ShownToTheLengthItHadWhenOpenedOrToWhereItWasCut) {
    const std::string wall = lines(1, 75); // 3000 bytes: records of 1024, 1024 and 952
    struct Case {
        const char* name;
        int64_t length_after; // -1: the wall grows instead
        size_t most_per_read;
        std::string shown;
    } cases[] = {
        {"cut inside the second record", 1500, 0, wall.substr(0, 1500)},
        {"cut to nothing", 0, 0, wall.substr(0, 1024)},
        {"cut at a record boundary", 2048, 0, wall.substr(0, 2048)},
        {"grown by another mark", -1, 0, wall},
        {"read 100 bytes at a time", 3000, 100, wall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        Shown s = show_changed_wall(wall, c.length_after, c.most_per_read, reads);
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        EXPECT_EQ(s.sent, framed(c.shown));
    }
}

// A wall of several blocks of the file: the records come from 64 KB reads, and still only
// what the wall held when it was opened, up to where it was cut, is shown.
TEST(ShowFileBusyWall, AWallOfSeveralBlocksIsReadInBlocksAndShownAsItStood) {
    const std::string wall = lines(1, 4000);
    ASSERT_GT(wall.size(), size_t(2 * 65536));
    struct Case {
        const char* name;
        int64_t length_after; // -1: the wall grows instead
        size_t most_per_read;
        size_t shown;
        int most_reads; // of the wall, the last one finding its end included
    } cases[] = {
        {"as it stood", int64_t(wall.size()), 0, wall.size(), 5},
        {"grown by another mark", -1, 0, wall.size(), 5},
        {"cut inside the first block", 40000, 0, 40000, 3},
        {"cut inside the second block", 70000, 0, 70000, 4},
        {"read 1000 bytes at a time", int64_t(wall.size()), 1000, wall.size(), 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        Shown s = show_changed_wall(wall, c.length_after, c.most_per_read, reads);
        ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
        EXPECT_TRUE(s.sent == framed(wall.substr(0, c.shown))) << "the caller's bytes differ";
        EXPECT_LE(reads, c.most_reads);
    }
}

TEST(ShowFileBusyWall, AFailingReadEndsThroughTheErrorExit) {
    DoorRun door;
    door.remote();
    door.drop[20] = "9999";
    door.dir.write("SKRIBO.ASC", lines(1, 75));
    BusyWall files(door.dir.path());
    files.later_reads_fail = true;
    Shown s = show_busy(door, files);
    EXPECT_EQ(s.out.how, hw::Ending::ErrorExit);
    EXPECT_EQ(s.out.error_number, 57);
    EXPECT_EQ(s.sent.substr(0, 2 + Yellow.size() + 1024),
              "\r\n" + Yellow + lines(1, 75).substr(0, 1024));
}

// With records counted in 16 bits a wall of 33 MiB would wrap to a negative count and show
// nothing; its last record must reach the window.
TEST(ShowFileRecords, WallPastThirtyTwoThousandRecordsShowsItsEnd) {
    DoorRun door;
    door.drop[20] = "0";
    door.dir.write("SKRIBO.ASC", "");
    const std::string path = door.dir.path() + "/SKRIBO.ASC";
    const uintmax_t hole = (uintmax_t(33) << 20) + 100; // 33,893 records, the last one short
    std::filesystem::resize_file(path, hole);
    std::ofstream(path, std::ios::binary | std::ios::app) << "\r\nThe last mark\r\n-EVE\r\n";
    Shown s = show(door);
    ASSERT_EQ(s.out.how, hw::Ending::Leave) << s.out.text();
    EXPECT_EQ(s.out.row(20), "The last mark");
    EXPECT_EQ(s.out.row(21), "-EVE");
}

} // namespace
