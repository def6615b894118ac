// scrawlix-wall html and png, run as root over a directory another user owns, on walls made to
// hurt them: a link planted at the wall to a root-only file is not read (once, or while
// --follow runs), a link planted at the output is replaced, not written through; walls that
// are pipes or devices are refused; walls of a few cursor moves, of megabytes of BEL or of
// alternating colours stay within memory (read from wait4), processor time and page size far
// from where the faults took them; the picture's row cap holds; the page's mode.
#include "door_dir.h"

#include "tests/support/sanitized.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string WallTool = SCRAWLIX_WALL;
// A uid and gid no account has: the BBS's user, who owns the wall's directory.
constexpr uid_t Other = 1500;

// A run of the tool, its output (standard output and error) in a file, measured by wait4.
struct ToolRun {
    pid_t pid = -1;
    fs::path output;
    int status = -1;     // exit code; 128 + signal; -1 still running
    long max_rss_kb = 0; // the largest resident set it had
    double cpu_seconds = 0;
    bool killed = false; // it ran past the limit and was killed

    std::string said() const { return read_file(output); }
    // Waits for its end, at most `limit`, then kills it.
    void wait(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        int st = 0;
        rusage ru{};
        for (;;) {
            const pid_t r = wait4(pid, &st, WNOHANG, &ru);
            if (r == pid) break;
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                wait4(pid, &st, 0, &ru);
                killed = true;
                break;
            }
            usleep(10000);
        }
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        max_rss_kb = ru.ru_maxrss;
        cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
};

using Env = std::vector<std::pair<std::string, std::string>>;

ToolRun start(const std::vector<std::string>& args, const fs::path& output, mode_t umask_ = 022,
              const Env& env = {}) {
    ToolRun run;
    run.output = output;
    run.pid = fork();
    if (run.pid == 0) {
        ::umask(umask_);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv{const_cast<char*>("scrawlix-wall")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(WallTool.c_str(), argv.data());
        _exit(127);
    }
    return run;
}

ToolRun run_tool(const std::vector<std::string>& args, const fs::path& output,
                 std::chrono::seconds limit = 60s, mode_t umask_ = 022, const Env& env = {}) {
    ToolRun run = start(args, output, umask_, env);
    run.wait(limit);
    return run;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        usleep(20000);
    }
    return true;
}

// `what` done by the other user (for good, in a child of its own); true when it did it.
bool as_other(const std::function<bool()>& what) {
    const pid_t pid = fork();
    if (pid == 0) {
        const bool dropped = setgroups(0, nullptr) == 0 && setresgid(Other, Other, Other) == 0 &&
                             setresuid(Other, Other, Other) == 0;
        _exit(dropped && what() ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The PNG's height, from its header.
uint32_t png_height(const std::string& png) {
    if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n") return 0;
    uint32_t v = 0;
    for (size_t i = 20; i < 24; ++i) v = v << 8 | static_cast<unsigned char>(png[i]);
    return v;
}

// The tree of a BBS whose user is not root: bbs/ and its wall are the other user's; root's
// own file with a secret lies in a directory of root's; the web directory is root's.
struct HostileTree {
    TempDir dir;
    fs::path bbs = dir.path() / "bbs", wall = bbs / "SKRIBO.ASC", root_dir = dir.path() / "root",
             secret = root_dir / "shadow", www = dir.path() / "www";
    const std::string secret_text = "root:$6$saltsalt$hashhashhash:19000:0:99999:7:::\n";

    HostileTree() {
        chmod(dir.path().c_str(), 0755);
        fs::create_directories(bbs);
        fs::create_directories(root_dir);
        fs::create_directories(www);
        write_file(wall, "\x1b[0;1;36mThe wall\x1b[0m\r\nA mark\r\n-Ada\r\n");
        write_file(secret, secret_text);
        chmod(secret.c_str(), 0600);
        chmod(root_dir.c_str(), 0700);
        if (chown(bbs.c_str(), Other, Other) != 0 || chown(wall.c_str(), Other, Other) != 0)
            ADD_FAILURE() << "chown";
    }
    // The other user puts a link to root's file in the wall's place, as `mv -T` does.
    bool plant_link() const {
        return as_other([this] {
            const fs::path link = bbs / "x";
            return symlink(secret.c_str(), link.c_str()) == 0 &&
                   rename(link.c_str(), wall.c_str()) == 0;
        });
    }
    void expect_secret_untouched() const {
        EXPECT_EQ(read_file(secret), secret_text);
        struct stat st {};
        ASSERT_EQ(stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
    }
};

#define SKIP_UNLESS_ROOT()                                                                         \
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the wall's directory to another user"

TEST(WallWebHostile, ALinkPlantedAtTheWallIsNotRead) {
    SKIP_UNLESS_ROOT();
    const HostileTree t;
    ASSERT_TRUE(t.plant_link());
    const struct {
        const char* command;
        fs::path out;
    } cases[] = {{"html", t.www / "wall.html"}, {"png", t.www / "wall.png"}};
    for (const auto& c : cases) {
        const ToolRun r =
            run_tool({c.command, "-o", c.out.string(), t.wall.string()}, t.dir.path() / "said");
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_NE(r.said().find("belongs to uid 0, but the directory that holds it"),
                  std::string::npos)
            << r.said();
        EXPECT_FALSE(fs::exists(c.out)) << c.command;
    }
    t.expect_secret_untouched();
}

TEST(WallWebHostile, TheNodesLinkToTheSharedWallIsRead) {
    SKIP_UNLESS_ROOT();
    const HostileTree t;
    // node1/SKRIBO.ASC -> ../bbs/SKRIBO.ASC, all the other user's: followed once.
    const fs::path node = t.dir.path() / "node1";
    fs::create_directories(node);
    ASSERT_EQ(chown(node.c_str(), Other, Other), 0);
    ASSERT_TRUE(
        as_other([&] { return symlink("../bbs/SKRIBO.ASC", (node / "SKRIBO.ASC").c_str()) == 0; }));
    const ToolRun r =
        run_tool({"html", "-o", (t.www / "wall.html").string(), (node / "SKRIBO.ASC").string()},
                 t.dir.path() / "said");
    EXPECT_EQ(r.status, 0) << r.said();
    EXPECT_NE(read_file(t.www / "wall.html").find("A mark"), std::string::npos);
    // A link to a link is one too many.
    ASSERT_TRUE(as_other(
        [&] { return symlink("../node1/SKRIBO.ASC", (t.bbs / "TWICE.ASC").c_str()) == 0; }));
    const ToolRun twice =
        run_tool({"html", (t.bbs / "TWICE.ASC").string()}, t.dir.path() / "said2");
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.said().find("only one is followed"), std::string::npos) << twice.said();
}

TEST(WallWebHostile, FollowKeepsTheLastPageWhenALinkIsPlanted) {
    SKIP_UNLESS_ROOT();
    const HostileTree t;
    const fs::path page = t.www / "wall.html";
    ToolRun r =
        start({"html", "--follow", "-o", page.string(), t.wall.string()}, t.dir.path() / "said");
    ASSERT_TRUE(
        wait_until([&] { return read_file(page).find("A mark") != std::string::npos; }, 10s));
    ASSERT_TRUE(t.plant_link());
    EXPECT_TRUE(
        wait_until([&] { return r.said().find("it is not read") != std::string::npos; }, 10s))
        << r.said();
    EXPECT_EQ(read_file(page).find("hashhash"), std::string::npos);
    EXPECT_NE(read_file(page).find("A mark"), std::string::npos);
    // The wall put back as its own: shown again.
    ASSERT_TRUE(as_other([&] {
        const fs::path next = t.bbs / "next";
        std::ofstream(next) << "Back again\r\n-Ada\r\n";
        return rename(next.c_str(), t.wall.c_str()) == 0;
    }));
    EXPECT_TRUE(
        wait_until([&] { return read_file(page).find("Back again") != std::string::npos; }, 10s));
    kill(r.pid, SIGTERM);
    r.wait(30s);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(page).find("hashhash"), std::string::npos);
    t.expect_secret_untouched();
}

// An output path that is a link (planted, or the sysop's) is replaced by the new file; the
// file it pointed to is left as it was. No second user is needed for this one.
TEST(WallWebHostile, TheOutputIsReplacedNeverWrittenThrough) {
    const TempDir dir;
    const fs::path wall = dir.path() / "SKRIBO.ASC", victim = dir.path() / "victim";
    write_file(wall, "A mark\r\n-Ada\r\n");
    for (const char* command : {"html", "png"}) {
        write_file(victim, "precious bytes\n");
        chmod(victim.c_str(), 0600);
        const fs::path out = dir.path() / (std::string("wall.") + command);
        fs::remove(out);
        fs::create_symlink(victim, out);
        const ToolRun r =
            run_tool({command, "-o", out.string(), wall.string()}, dir.path() / "said");
        EXPECT_EQ(r.status, 0) << command << ": " << r.said();
        EXPECT_EQ(read_file(victim), "precious bytes\n") << command;
        struct stat st {};
        ASSERT_EQ(lstat(out.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << command;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// The new page and picture are given the mode a file made by open() has (0666 less the
// umask) before they take the output's name, so a web server can read them.
TEST(WallWebHostile, TheOutputHasTheModeTheUmaskGives) {
    const TempDir dir;
    const fs::path wall = dir.path() / "SKRIBO.ASC";
    write_file(wall, "A mark\r\n-Ada\r\n");
    const struct {
        mode_t umask_;
        mode_t mode;
    } cases[] = {{022, 0644}, {027, 0640}, {002, 0664}};
    for (const auto& c : cases) {
        for (const char* command : {"html", "png"}) {
            const fs::path out = dir.path() / (std::string("wall.") + command);
            const ToolRun r = run_tool({command, "-o", out.string(), wall.string()},
                                       dir.path() / "said", 60s, c.umask_);
            ASSERT_EQ(r.status, 0) << r.said();
            struct stat st {};
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode) << command << " umask " << c.umask_;
        }
    }
}

// The new page or picture is on the disk before it takes the output's name, so a crash leaves
// the old one or the new one whole: its fsync comes before its rename (the calls logged as they
// are made, by a library loaded into the tool).
TEST(WallWebHostile, TheOutputIsSyncedBeforeItTakesTheOutputsName) {
#ifdef SCRAWLIX_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime must be the first library loaded";
#endif
    const TempDir dir;
    const fs::path wall = dir.path() / "SKRIBO.ASC";
    write_file(wall, "A mark\r\n-Ada\r\n");
    for (const char* command : {"html", "png"}) {
        const fs::path out = dir.path() / (std::string("wall.") + command),
                       log = dir.path() / (std::string("calls.") + command);
        const ToolRun r =
            run_tool({command, "-o", out.string(), wall.string()}, dir.path() / "said", 60s, 022,
                     {{"LD_PRELOAD", SCRAWLIX_CALL_ORDER}, {"SCRAWLIX_CALL_LOG", log.string()}});
        ASSERT_EQ(r.status, 0) << r.said();
        std::vector<std::string> calls;
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        // The rename of a new file over the output, and before it that file's sync.
        const std::string onto = " " + fs::canonical(out).string();
        size_t rename_at = calls.size();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind("rename ", 0) == 0 && calls[i].size() > onto.size() &&
                calls[i].compare(calls[i].size() - onto.size(), onto.size(), onto) == 0)
                rename_at = i;
        ASSERT_LT(rename_at, calls.size()) << command << ": " << read_file(log);
        const std::string temp =
            calls[rename_at].substr(7, calls[rename_at].size() - 7 - onto.size());
        bool synced = false;
        for (size_t i = 0; i < rename_at; ++i) synced = synced || calls[i] == "fsync " + temp;
        EXPECT_TRUE(synced) << command << ": " << read_file(log);
    }
}

TEST(WallWebHostile, WallsThatAreNotRegularFilesAreRefused) {
    const TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* wall : {"/dev/zero", fifo.c_str()}) {
        for (const char* command : {"html", "png"}) {
            // A pipe nobody writes would block a reader for ever, /dev/zero never end.
            const ToolRun r = run_tool({command, "-o", (dir.path() / "out").string(), wall},
                                       dir.path() / "said", 60s);
            EXPECT_FALSE(r.killed) << command << " " << wall;
            EXPECT_EQ(r.status, 1) << command << " " << wall;
            EXPECT_NE(r.said().find("it is not a regular file (error 75)"), std::string::npos)
                << r.said();
        }
    }
    // --follow says so and stays; SIGTERM ends it.
    const fs::path page = dir.path() / "page.html";
    ToolRun r =
        start({"html", "--follow", "-o", page.string(), "/dev/zero"}, dir.path() / "follow-said");
    ASSERT_TRUE(wait_until([&] { return r.said().find("error 75") != std::string::npos; }, 10s));
    kill(r.pid, SIGTERM);
    r.wait(30s);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(page));
}

// The wall's directory moved away and a new one made in its place (mv wd wd.old; mkdir wd):
// --follow says so, takes up the new directory and shows its wall.
TEST(WallWebHostile, FollowTakesUpANewDirectoryInTheOldOnesPlace) {
    const TempDir dir;
    const fs::path wd = dir.path() / "wd", page = dir.path() / "wall.html";
    fs::create_directories(wd);
    write_file(wd / "SKRIBO.ASC", "The first wall\r\n");
    ToolRun r = start({"html", "--follow", "-o", page.string(), (wd / "SKRIBO.ASC").string()},
                      dir.path() / "said");
    auto page_has = [&](const std::string& text) {
        return read_file(page).find(text) != std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] { return page_has("The first wall"); }, 10s));
    fs::rename(wd, dir.path() / "wd.old");
    EXPECT_TRUE(wait_until(
        [&] { return r.said().find("was moved away; waiting for a new one") != std::string::npos; },
        10s))
        << r.said();
    fs::create_directories(wd);
    EXPECT_TRUE(wait_until(
        [&] { return r.said().find("watching the new directory") != std::string::npos; }, 10s))
        << r.said();
    // The new directory's wall, written after it is watched, and again after a change.
    write_file(wd / "SKRIBO.ASC", "The second wall\r\n");
    EXPECT_TRUE(wait_until([&] { return page_has("The second wall"); }, 10s));
    write_file(dir.path() / "wd.old" / "SKRIBO.ASC", "The old one changed\r\n");
    std::ofstream(wd / "SKRIBO.ASC", std::ios::app) << "A mark\r\n-Ada\r\n";
    EXPECT_TRUE(wait_until([&] { return page_has("A mark"); }, 10s));
    EXPECT_FALSE(page_has("The old one changed"));
    // Removed, and made again.
    fs::remove_all(wd);
    EXPECT_TRUE(wait_until(
        [&] { return r.said().find("was removed; waiting for a new one") != std::string::npos; },
        10s))
        << r.said();
    fs::create_directories(wd);
    write_file(wd / "SKRIBO.ASC", "The third wall\r\n");
    EXPECT_TRUE(wait_until([&] { return page_has("The third wall"); }, 10s)) << r.said();
    kill(r.pid, SIGTERM);
    r.wait(30s);
    EXPECT_EQ(r.status, 0);
}

// A wall that keeps changing (a mark every 150 ms, as a busy BBS's callers or a script may)
// is shown while it changes, not only once it is quiet: the page follows within about a
// second. Marks go on until the page shows one of them (at most 200 marks, 30 s: far more
// than the second it takes), then the page catches up with the last.
TEST(WallWebHostile, FollowShowsAWallThatKeepsChanging) {
    const TempDir dir;
    const fs::path wall = dir.path() / "SKRIBO.ASC", page = dir.path() / "wall.html";
    write_file(wall, "The wall\r\n");
    ToolRun r =
        start({"html", "--follow", "-o", page.string(), wall.string()}, dir.path() / "said");
    auto page_has = [&](const std::string& text) {
        return read_file(page).find(text) != std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] { return page_has("The wall"); }, 10s));
    int marks = 0;
    bool shown_while_changing = false;
    while (marks < 200 && !shown_while_changing) {
        std::ofstream(wall, std::ios::app) << "Mark " << ++marks << "\r\n-Ada\r\n";
        usleep(150000);
        shown_while_changing = page_has("Mark ");
    }
    EXPECT_TRUE(shown_while_changing) << marks << " marks";
    EXPECT_TRUE(wait_until([&] { return page_has("Mark " + std::to_string(marks) + "<"); }, 10s));
    kill(r.pid, SIGTERM);
    r.wait(30s);
    EXPECT_EQ(r.status, 0);
}

// Memory and processor bounds a correct program is far from (it takes some 30 MB and well
// under a second on each of these); the faults these walls found took 338 MB to 3.8 GB.
[[maybe_unused]] constexpr long MaxRssKb = 256 * 1024;
constexpr double MaxCpuSeconds = 30;
// The page's bound: its head, and at most 512 bytes for each byte of the wall.
constexpr size_t PageHead = 16384, PageBytesPerWallByte = 512;

TEST(WallWebHostile, HostileWallsStayWithinMemoryTimeAndSize) {
    const TempDir dir;
    std::string moves;
    for (int i = 0; i < 12; ++i) moves += "\x1b[99999B";
    moves += "x";
    std::string alternating;
    for (size_t i = 0; alternating.size() < 40u * 1024 * 1024; ++i)
        alternating += "\x1b[3" + std::to_string(i % 8) + "mx";
    std::string tall;
    for (int i = 0; i < 120000; ++i) tall += "row " + std::to_string(i) + "\r\n";
    const struct {
        const char* name;
        std::string wall;
        uint32_t png_rows; // the picture's rows of text when it is drawn; 0: refused
        bool cut;          // the page says its top is cut off
    } cases[] = {
        {"twelve long cursor moves", moves, 25, false},
        {"BEL up to the picture's byte limit", std::string(4194295, '\a'), 1, false},
        {"a truecolour sequence, then BEL", "\x1b[1;255;0;0t" + std::string(4194280, '\a'), 1,
         false},
        {"40 MB of alternating colours", alternating, 0, false},
        {"120,000 rows", tall, 0, true},
    };
    for (const auto& c : cases) {
        const fs::path wall = dir.path() / "SKRIBO.ASC", page = dir.path() / "wall.html",
                       picture = dir.path() / "wall.png";
        write_file(wall, c.wall);
        fs::remove(page);
        fs::remove(picture);
        const ToolRun html =
            run_tool({"html", "-o", page.string(), wall.string()}, dir.path() / "said", 120s);
        EXPECT_EQ(html.status, 0) << c.name << ": " << html.said();
        const size_t page_size = fs::exists(page) ? fs::file_size(page) : 0;
        EXPECT_LE(page_size, PageHead + PageBytesPerWallByte * c.wall.size()) << c.name;
        EXPECT_LT(html.cpu_seconds, MaxCpuSeconds) << c.name;
        const std::string cut = "rows are cut off";
        EXPECT_EQ(read_file(page).find(cut) != std::string::npos, c.cut) << c.name;
        EXPECT_EQ(html.said().find(cut) != std::string::npos, c.cut) << c.name << html.said();

        const ToolRun png =
            run_tool({"png", "-o", picture.string(), wall.string()}, dir.path() / "said", 120s);
        EXPECT_EQ(png.status, c.png_rows ? 0 : 1) << c.name << ": " << png.said();
        EXPECT_EQ(png_height(read_file(picture)), c.png_rows * 16) << c.name;
        EXPECT_LT(png.cpu_seconds, MaxCpuSeconds) << c.name;
#ifndef SCRAWLIX_SANITIZED // the sanitizers' own memory would count
        EXPECT_LT(html.max_rss_kb, MaxRssKb) << c.name;
        EXPECT_LT(png.max_rss_kb, MaxRssKb) << c.name;
#endif
    }
}

// The picture holds at most 4000 rows of text of 80 columns, or as many cells in another
// width: one row more is refused, with what it would have needed.
TEST(WallWebHostile, ThePicturesRowCapHolds) {
    const TempDir dir;
    const struct {
        int rows, columns;
        bool drawn;
    } cases[] = {{4000, 80, true},  {4001, 80, false}, {2000, 40, true},
                 {2001, 40, false}, {1000, 320, true}, {1001, 320, false}};
    for (const auto& c : cases) {
        std::string wall;
        for (int i = 0; i < c.rows; ++i) wall += "x\r\n";
        write_file(dir.path() / "SKRIBO.ASC", wall);
        const fs::path picture = dir.path() / "wall.png";
        fs::remove(picture);
        const ToolRun r =
            run_tool({"png", "-o", picture.string(), "--columns", std::to_string(c.columns),
                      (dir.path() / "SKRIBO.ASC").string()},
                     dir.path() / "said");
        const std::string at = std::to_string(c.rows) + " rows at " + std::to_string(c.columns);
        EXPECT_EQ(r.status, c.drawn ? 0 : 1) << at << ": " << r.said();
        if (c.drawn) {
            EXPECT_EQ(png_height(read_file(picture)), uint32_t(c.rows * 16)) << at;
        } else {
            EXPECT_NE(r.said().find("a picture holds at most 4000 rows of 80 columns"),
                      std::string::npos)
                << r.said();
            EXPECT_FALSE(fs::exists(picture)) << at;
        }
    }
}

// The picture is as tall as the door's screen, whatever libansilove would make of the bytes
// (it draws BEL as a glyph, ends the text at SUB, and a line end right after a full row is a
// row more for it).
TEST(WallWebHostile, ThePictureIsAsTallAsTheDoorsScreen) {
    const TempDir dir;
    const struct {
        const char* name;
        std::string wall;
        int columns;
        uint32_t rows;
    } cases[] = {
        {"BEL", std::string(1000, '\a') + "x", 80, 1},
        {"SUB inside a row",
         "a\x1a"
         "b\r\nc\r\n",
         80, 2},
        {"full rows, a line end, a row", std::string(240, 'x') + "\r\ny\r\n", 80, 5},
        {"full rows at 40 columns", std::string(240, 'x'), 40, 6},
    };
    for (const auto& c : cases) {
        write_file(dir.path() / "SKRIBO.ASC", c.wall);
        const fs::path picture = dir.path() / "wall.png";
        const ToolRun r =
            run_tool({"png", "-o", picture.string(), "--columns", std::to_string(c.columns),
                      (dir.path() / "SKRIBO.ASC").string()},
                     dir.path() / "said");
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.said();
        EXPECT_EQ(png_height(read_file(picture)), c.rows * 16) << c.name;
    }
}

} // namespace
} // namespace e2e
