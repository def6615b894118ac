// The scrawlix-wall program itself: its arguments, what list prints from a hostile wall,
// remove racing twelve doors that append, and remove and the sample SCROLL killed at every
// change they make to a file.
#include "support/harness.h"
#include "tools_wall/wall_tool_run.h"

#include "tools/scroll/wall_trim.h"
#include "wall/append.h"

#include "hw/host/host_files.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::DoorDir;
using wall_tool_test::Ran;
using wall_tool_test::run;
using wall_tool_test::tool;

std::string mark_text(int node, int n) {
    char text[64];
    std::snprintf(text, sizeof text, "Node %02d mark %03d %s", node, n,
                  std::string(40, char('A' + node)).c_str());
    return text;
}
std::string signer(int node) {
    return "Caller of node " + std::to_string(node);
}

// The marks of a wall (after its head) or of SKRIBO.OLD or SKRIBO.DEL, as (node, number); a
// line that is neither a mark of these nor a record's head fails the test, so a torn mark
// shows.
std::vector<std::pair<int, int>> marks_in(const std::string& bytes, const std::string& head = "") {
    std::vector<std::pair<int, int>> found;
    if (bytes.compare(0, head.size(), head) != 0) {
        ADD_FAILURE() << "the head changed";
        return found;
    }
    size_t at = head.size();
    while (at < bytes.size()) {
        const size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a last line without its line end: " << bytes.substr(at);
            break;
        }
        const std::string line = bytes.substr(at, end - at);
        at = end + 2;
        if (line.rfind("; removed ", 0) == 0) continue;
        int node = -1, n = -1;
        const size_t sig_end = bytes.find("\r\n", at);
        if (std::sscanf(line.c_str(), "Node %d mark %d", &node, &n) != 2 ||
            line != mark_text(node, n) || sig_end == std::string::npos ||
            bytes.substr(at, sig_end - at) != "-" + signer(node)) {
            ADD_FAILURE() << "torn at " << at << ": " << line;
            break;
        }
        at = sig_end + 2;
        found.emplace_back(node, n);
    }
    return found;
}

TEST(WallTool, HelpAndBadArguments) {
    DoorDir dir;
    dir.write("SKRIBO.ASC", "Top\r\n" + mark_text(1, 1) + "\r\n-" + signer(1) + "\r\n");
    for (const char* command : {"list", "remove", "restore"}) {
        const Ran r = tool({command, "--help"}, dir.path());
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("usage: scrawlix-wall ") + command, 0), 0u) << r.out;
    }
    const std::vector<std::vector<std::string>> bad = {
        {"list", "--bogus"},
        {"list", "one", "two"},
        {"remove"},
        {"remove", "0"},
        {"remove", "2", "one", "two"},
        {"remove", "--signer"},
        {"remove", "--match", ""},
        {"remove", "-3"},
        {"restore"},
        {"restore", "r0"},
        {"restore", "--yes", "1"},
    };
    for (const auto& args : bad) {
        const Ran r = tool(args, dir.path());
        EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_NE(r.err.find("Try \"scrawlix-wall " + args[0] + " --help\""), std::string::npos)
            << r.err;
    }
    // Not bad arguments, but nothing to do: 1, and the wall is as it was.
    const std::string wall = dir.read("SKRIBO.ASC");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"remove", "5"}, {"restore", "1"}, {"remove", "--match", "nowhere"}}) {
        EXPECT_EQ(tool(args, dir.path()).status, 1) << args[1];
        EXPECT_EQ(dir.read("SKRIBO.ASC"), wall);
    }
    EXPECT_EQ(tool({"list", "NOWALL.ASC"}, dir.path()).status, 1);
}

TEST(WallTool, ListShowsNoControlByteOfTheWall) {
    DoorDir dir;
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x1b[31mred \x9b\x9d\x7f caf\x82";
    dir.write("SKRIBO.ASC", "\x1b[1;36mART\r\n" + hostile + "\r\n-\x1b[5mBlink\r\nhi\r\n-Bob\r\n");
    const Ran r = tool({"list"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char c : r.out)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << int(c);
    EXPECT_EQ(r.out, "    1  ^[[5mBlink  ^[]0;owned^G^[[2J^[[31mred ¢¥^? café\n"
                     "    2  Bob         hi\n");
}

// A name from outside (here a directory's, with a right-to-left override, an isolate and a
// clear screen in it) is printed with the door log's filter: no format character or control
// reaches the sysop's terminal as it is.
TEST(WallTool, ListAndCheckShowNoFormatCharacterOfAName) {
    DoorDir dir;
    const std::string node = "node\u202e1\u2066\x1b[2J";
    fs::create_directories(dir.path() + "/" + node);
    dir.write(node + "/SKRIBO.ASC", "ART\r\nhi\r\n-Bob\r\n");
    const Ran list = tool({"list", "--archive", node + "/SKRIBO.ASC"}, dir.path());
    EXPECT_EQ(list.status, 0) << list.err;
    const Ran check = tool({"check", node}, dir.path());
    for (const Ran* r : {&list, &check}) {
        const std::string all = r->out + r->err;
        EXPECT_EQ(all.find("\u202e"), std::string::npos) << all;
        EXPECT_EQ(all.find("\u2066"), std::string::npos) << all;
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
        EXPECT_NE(all.find("node\\xE2\\x80\\xAE1\\xE2\\x81\\xA6\\x1B[2J"), std::string::npos)
            << all;
    }
}

TEST(WallTool, RemoveAndRestoreRoundTripThroughTheProgram) {
    DoorDir dir;
    std::string wall = "Top\r\n";
    for (int n = 1; n <= 6; ++n) wall += mark_text(0, n) + "\r\n-" + signer(n % 2) + "\r\n";
    dir.write("SKRIBO.ASC", wall);
    // --signer asks first: "n" keeps everything, "y" takes the marks of node 1's caller.
    Ran r = tool({"remove", "--signer", "caller OF node 1"}, dir.path(), "n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("SKRIBO.ASC"), wall);
    r = tool({"remove", "--signer", "caller OF node 1"}, dir.path(), "y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = tool({"remove", "--yes", "2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    r = tool({"list", "--removed"}, dir.path());
    EXPECT_NE(r.out.find("   r4  Caller of node 0"), std::string::npos) << r.out;
    EXPECT_EQ(tool({"restore", "r2", "4", "1", "3"}, dir.path()).status, 0);
    EXPECT_EQ(dir.read("SKRIBO.ASC"), wall);
    EXPECT_EQ(dir.read("SKRIBO.DEL"), "");
}

constexpr int Doors = 12;
constexpr int MarksPerDoor = 30;
const std::string Head = "\x1b[0;1;36m THE SHARED WALL\r\n";

// Twelve doors append to one wall through their links while remove takes marks off again and
// again, and the sample SCROLL trims: afterwards every mark is on the wall, in SKRIBO.DEL or
// in the archive, exactly once, and all three are whole marks.
TEST(WallTool, RemoveRacingTwelveDoorsLosesNoMark) {
    DoorDir dir;
    fs::create_directories(dir.path() + "/shared");
    dir.write("shared/SKRIBO.ASC", Head);
    auto node_dir = [&](int node) { return dir.path() + "/node" + std::to_string(node); };
    for (int node = 0; node < Doors; ++node) {
        fs::create_directories(node_dir(node));
        fs::create_symlink("../shared/SKRIBO.ASC", node_dir(node) + "/SKRIBO.ASC");
    }
    std::vector<pid_t> doors;
    for (int node = 0; node < Doors; ++node) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int status = 0;
            try {
                fs::current_path(node_dir(node));
                hw::HostFileSystem files;
                hw::Machine m;
                m.files = &files;
                hw::install(m);
                for (int n = 0; n < MarksPerDoor; ++n) {
                    wall::append_mark("SKRIBO.ASC", mark_text(node, n), signer(node));
                    ::usleep(5000);
                }
            } catch (const hw::DosError& e) {
                status = e.number;
            } catch (...) {
                status = 99;
            }
            ::_exit(status);
        }
        doors.push_back(pid);
    }
    // Removals and trims go on for as long as a door appends.
    int removals = 0, running = Doors;
    std::vector<int> statuses;
    for (int round = 0; running > 0 || round < 20; ++round) {
        const Ran r = round % 5 == 4 ? run({SCRAWLIX_SCROLL, "15"}, node_dir(round % Doors))
                                     : tool({"remove", "--yes", "1", "3"}, node_dir(round % Doors));
        if (round % 5 != 4 && r.status == 0) ++removals;
        EXPECT_TRUE(r.status == 0 || r.err.find("no mark 3") != std::string::npos) << r.err;
        for (pid_t& pid : doors) {
            int st = 0;
            if (pid > 0 && ::waitpid(pid, &st, WNOHANG) == pid) {
                statuses.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
                pid = -1;
                --running;
            }
        }
    }
    EXPECT_EQ(statuses, std::vector<int>(Doors, 0));
    EXPECT_GT(removals, 10);
    EXPECT_NE(dir.read("shared/SKRIBO.OLD"), "");
    std::vector<std::pair<int, int>> all = marks_in(dir.read("shared/SKRIBO.ASC"), Head);
    for (const char* beside : {"shared/SKRIBO.DEL", "shared/SKRIBO.OLD"}) {
        const auto found = marks_in(dir.read(beside));
        all.insert(all.end(), found.begin(), found.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<std::pair<int, int>> every;
    for (int node = 0; node < Doors; ++node)
        for (int n = 0; n < MarksPerDoor; ++n) every.emplace_back(node, n);
    EXPECT_EQ(all, every);
}

bool strace_works() {
    DoorDir dir;
    return run({"strace", "-f", "-o", "/dev/null", "true"}, dir.path()).status == 0;
}

// The program killed by SIGKILL at its n-th call of each kind that changes a file, for every
// n until it gets through; then a caller adds a mark and the next run (of either program)
// settles what was cut short. `check` looks at the files then. Gives how many runs were killed.
int kill_at_every_change(const std::vector<std::string>& argv, const std::string& wall,
                         const std::vector<std::string>& next,
                         const std::function<void(const DoorDir&)>& check) {
    int kills = 0;
    for (const char* call : {"write", "ftruncate", "fsync", "rename", "unlink", "fchmod"}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(n));
            DoorDir dir;
            dir.write("SKRIBO.ASC", wall);
            std::vector<std::string> traced{
                "strace", "-f",
                "-o",     "/dev/null",
                "-e",     std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n),
                "--"};
            traced.insert(traced.end(), argv.begin(), argv.end());
            const Ran r = run(traced, dir.path());
            if (r.status != 128 + 9) break;
            ++kills;
            {
                hw::HostFileSystem files;
                harness::install_files(files);
                fs::current_path(dir.path());
                wall::append_mark("SKRIBO.ASC", mark_text(9, 9), signer(9));
                hw::install(hw::Machine{});
            }
            run(next, dir.path());
            check(dir);
            std::vector<std::string> leftovers;
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (e.path().filename().string()[0] == '.')
                    leftovers.push_back(e.path().filename().string());
            EXPECT_EQ(leftovers, std::vector<std::string>{});
            if (testing::Test::HasFailure()) return kills;
        }
    }
    return kills;
}

TEST(WallTool, RemoveAndScrollKilledAtEveryChangeLoseAndRepeatNoMark) {
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
    const fs::path here = fs::current_path();
    std::string wall = "Top\r\n";
    std::vector<std::pair<int, int>> every;
    for (int n = 1; n <= 5; ++n) {
        wall += mark_text(1, n) + "\r\n-" + signer(1) + "\r\n";
        every.emplace_back(1, n);
    }
    every.emplace_back(9, 9);
    auto once = [&](const DoorDir& dir, const char* beside) {
        std::vector<std::pair<int, int>> all = marks_in(dir.read("SKRIBO.ASC"), "Top\r\n");
        const auto found = marks_in(dir.read(beside));
        all.insert(all.end(), found.begin(), found.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, every);
    };
    // The new wall, the journal, the side file, the rename, the journal's removal: a dozen
    // calls or more each.
    EXPECT_GE(kill_at_every_change({SCRAWLIX_WALL_TOOL, "remove", "--yes", "2", "4"}, wall,
                                   {SCRAWLIX_SCROLL, "100"},
                                   [&](const DoorDir& dir) { once(dir, "SKRIBO.DEL"); }),
              12);
    EXPECT_GE(kill_at_every_change({SCRAWLIX_SCROLL, "2"}, wall, {SCRAWLIX_SCROLL, "2"},
                                   [&](const DoorDir& dir) { once(dir, "SKRIBO.OLD"); }),
              12);
    fs::current_path(here);
}

} // namespace
