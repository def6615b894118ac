// Root's tools in a directory another user owns and writes: that user plants links and files
// beside the wall, before a tool runs and while it runs, and root's own file must stay as it
// was, byte for byte, with its owner and mode; every mark stays on the wall, in SKRIBO.DEL or in
// SKRIBO.OLD exactly once. The other user is a uid of no user of this machine, taken by a child
// process of the test's; so these tests run only as root.
#include "command.h"
#include "door_dir.h"
#include "tools/node_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string Scroll = std::string(SCRAWLIX_BUILD_DIR) + "/scroll";
const std::string RootBytes = "root's own file: nobody else writes here\n";

std::string mark(int n) {
    return "mark " + std::to_string(n) + "\r\n-Caller " + std::to_string(n) + "\r\n";
}

// How often each mark "mark N" stands in the files, all together.
std::map<int, int> mark_counts(const std::vector<fs::path>& files) {
    std::map<int, int> counts;
    for (const fs::path& f : files) {
        const std::string bytes = read_file(f);
        for (size_t at = bytes.find("mark "); at != std::string::npos;
             at = bytes.find("mark ", at + 1)) {
            int n = 0;
            if (std::sscanf(bytes.c_str() + at, "mark %d", &n) == 1 &&
                bytes.compare(at, mark(n).size(), mark(n)) == 0)
                ++counts[n];
        }
    }
    return counts;
}

// A uid (and a gid of the same number) that no user or group of this machine has.
unsigned unused_id() {
    for (unsigned id = 1500; id < 60000; ++id)
        if (getpwuid(id) == nullptr && getgrgid(id) == nullptr) return id;
    return 0;
}

// Runs `work` in a child process as `id` (uid and gid, no other groups); gives its exit status.
template <typename Work>
int as_user(unsigned id, Work work) {
    const pid_t pid = fork();
    if (pid == 0) {
        const gid_t gid = id;
        if (setgroups(1, &gid) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0)
            _exit(100);
        _exit(work());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A link at `at`, over whatever stands there (a rename, as the directory's owner may).
bool plant_link(const fs::path& target, const fs::path& at) {
    const fs::path made = at.string() + ".planted";
    return symlink(target.c_str(), made.c_str()) == 0 && rename(made.c_str(), at.c_str()) == 0;
}

// The other user's directory bbs/ with the wall, and root's file beside it in a directory of
// root's that everyone may pass through.
class HostileDir : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a second user can be taken only by root";
        other = unused_id();
        ASSERT_NE(other, 0u);
        ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
        write_file(victim, RootBytes);
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        ASSERT_EQ(stat(victim.c_str(), &before), 0);
        fresh_wall();
    }
    // bbs/ as the other user's, with nothing but the wall of Marks marks.
    void fresh_wall() const {
        fs::remove_all(bbs);
        fs::create_directory(bbs);
        std::string wall = "THE WALL\r\n\r\n";
        for (int n = 1; n <= Marks; ++n) wall += mark(n);
        write_file(bbs / "SKRIBO.ASC", wall);
        give(bbs / "SKRIBO.ASC");
        give(bbs);
    }
    void give(const fs::path& p) const { ASSERT_EQ(lchown(p.c_str(), other, other), 0) << p; }

    // Root's file as it was, its owner and its mode too.
    void expect_victim_untouched() const {
        EXPECT_EQ(read_file(victim), RootBytes);
        struct stat now {};
        ASSERT_EQ(lstat(victim.c_str(), &now), 0);
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_EQ(now.st_uid, 0u);
        EXPECT_EQ(now.st_gid, before.st_gid);
        EXPECT_EQ(now.st_mode, before.st_mode);
        EXPECT_EQ(now.st_ino, before.st_ino);
    }
    // Every mark once among the wall, SKRIBO.DEL and SKRIBO.OLD, after a rewrite that settles
    // what any run before left (one that finds no mark 999 and changes nothing else).
    void expect_marks_once() {
        for (const char* name : {".SKRIBO.ASC.new", ".SKRIBO.ASC.side.new", ".SKRIBO.ASC.journal",
                                 "SKRIBO.DEL", "SKRIBO.OLD", "evil"})
            if (fs::is_symlink(fs::symlink_status(bbs / name))) fs::remove(bbs / name);
        const Finished settle = wall({"remove", "999"});
        EXPECT_NE(settle.output.find("no mark 999"), std::string::npos) << settle.output;
        const std::map<int, int> counts =
            mark_counts({bbs / "SKRIBO.ASC", bbs / "SKRIBO.DEL", bbs / "SKRIBO.OLD"});
        for (int n = 1; n <= Marks; ++n)
            EXPECT_EQ(counts.count(n) ? counts.at(n) : 0, 1) << "mark " << n;
    }
    Finished wall(std::vector<std::string> args) const {
        args.insert(args.begin(), SCRAWLIX_WALL);
        args.push_back((bbs / "SKRIBO.ASC").string());
        return run_command(args);
    }
    Finished scroll(const std::string& keep) const {
        return run_command(
            {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", bbs.string(), Scroll, keep});
    }
    std::string journal_naming(const std::string& side, const fs::path& file, int64_t length) {
        struct stat w {
        }, f{};
        EXPECT_EQ(stat((bbs / "SKRIBO.ASC").c_str(), &w), 0);
        EXPECT_EQ(stat(file.c_str(), &f), 0);
        const auto id = [](const struct stat& s) {
            return std::to_string(s.st_dev) + " " + std::to_string(s.st_ino);
        };
        return "scrawlix rewrite 1\nwall " + id(w) + "\nnew 1 1\nappend " + side + " " + id(f) +
               " " + std::to_string(length) + "\nend\n";
    }

    static constexpr int Marks = 8;
    TempDir top;
    const fs::path victim = top.path() / "victim";
    const fs::path bbs = top.path() / "bbs";
    struct stat before {};
    unsigned other = 0;
};

// The other user's planting, then root's command: the root file stays, the tool worked as the
// directory's owner.
TEST_F(HostileDir, PlantedLinksAndJournalsAreNeverFollowed) {
    const struct {
        const char* what;
        std::map<std::string, std::string> links;   // name -> "victim"
        std::map<std::string, std::string> journal; // the journal's side and length
        bool by_scroll;
        std::vector<std::string> args; // of scrawlix-wall, or SCROLL's number
    } cases[] = {
        {"a journal naming a link of the other user's",
         {{"evil", "victim"}},
         {{"side", "evil"}, {"length", "0"}},
         false,
         {"remove", "1"}},
        {"the same journal, by SCROLL",
         {{"evil", "victim"}},
         {{"side", "evil"}, {"length", "0"}},
         true,
         {"100"}},
        {"a journal naming SKRIBO.OLD, a link",
         {{"SKRIBO.OLD", "victim"}},
         {{"side", "SKRIBO.OLD"}, {"length", "5"}},
         true,
         {"100"}},
        {"SKRIBO.DEL a link",
         {{"SKRIBO.DEL", "victim"}},
         {},
         false,
         {"remove", "--signer", "Caller 2", "--yes"}},
        {"SKRIBO.OLD a link", {{"SKRIBO.OLD", "victim"}}, {}, true, {"3"}},
        {"the new wall a link", {{".SKRIBO.ASC.new", "victim"}}, {}, false, {"remove", "1"}},
        {"the new side file a link",
         {{".SKRIBO.ASC.side.new", "victim"}},
         {},
         false,
         {"remove", "1"}},
        {"the journal a link", {{".SKRIBO.ASC.journal", "victim"}}, {}, true, {"3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_wall();
        const std::string journal =
            c.journal.empty()
                ? std::string()
                : journal_naming(c.journal.at("side"), victim, std::stoll(c.journal.at("length")));
        ASSERT_EQ(as_user(other,
                          [&] {
                              for (const auto& [name, target] : c.links)
                                  if (!plant_link(victim, bbs / name)) return 1;
                              if (!journal.empty())
                                  write_file(bbs / ".SKRIBO.ASC.journal", journal);
                              return 0;
                          }),
                  0);
        const Finished r = c.by_scroll ? scroll(c.args[0]) : wall(c.args);
        EXPECT_NE(r.output.find("working as uid " + std::to_string(other)), std::string::npos)
            << r.output;
        expect_victim_untouched();
        expect_marks_once();
    }
}

// The other user plants links at the rewrite's own names over and over while root removes and
// restores marks: each run either works or refuses, and nothing reaches root's file.
TEST_F(HostileDir, LinksPlantedWhileTheToolRunsAreNeverFollowed) {
    const pid_t planter = fork();
    if (planter == 0) {
        const gid_t gid = other;
        if (setgroups(1, &gid) != 0 || setresgid(other, other, other) != 0 ||
            setresuid(other, other, other) != 0)
            _exit(100);
        // Bounded: the test ends it long before.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const char* const names[] = {".SKRIBO.ASC.new", ".SKRIBO.ASC.side.new",
                                     ".SKRIBO.ASC.journal", "SKRIBO.DEL"};
        for (unsigned i = 0; std::chrono::steady_clock::now() < until; ++i) {
            // Links for a moment, then none for a moment, so that some runs get through and
            // others meet a link at any of their steps.
            // Where no file stands: a link that took the place of SKRIBO.DEL would lose the
            // marks in it, as its owner may, but no tool's doing.
            for (const char* name : names)
                if (symlink(victim.c_str(), (bbs / name).c_str()) != 0) continue;
            usleep(i * 7919 % 2000);
            for (const char* name : names)
                if (fs::is_symlink(fs::symlink_status(bbs / name))) unlink((bbs / name).c_str());
            usleep(i * 104729 % 5000);
        }
        _exit(0);
    }
    ASSERT_GT(planter, 0);
    int worked = 0, refused = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (int round = 0; round < 40 && std::chrono::steady_clock::now() < until; ++round) {
        const Finished r = wall({round % 2 == 0 ? "remove" : "restore", "1"});
        (r.status == 0 ? worked : refused) += 1;
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.output;
    }
    kill(planter, SIGKILL);
    waitpid(planter, nullptr, 0);
    RecordProperty("runs that worked", worked);
    RecordProperty("runs refused", refused);
    expect_victim_untouched();
    expect_marks_once();
}

// list reads as root, and reads SKRIBO.DEL and SKRIBO.OLD as the rewrite does: never through
// a link, so a root file shaped as removed marks is not shown.
TEST_F(HostileDir, ListShowsNoFileThroughALink) {
    write_file(victim, "; removed 2026-12-25 18:30:05 UTC by uid 0; after 0000000000000000; "
                       "before 0000000000000000\r\nsecret of root's\r\n-root\r\n");
    ASSERT_EQ(as_user(other,
                      [&] {
                          return plant_link(victim, bbs / "SKRIBO.DEL") &&
                                         plant_link(victim, bbs / "SKRIBO.OLD")
                                     ? 0
                                     : 1;
                      }),
              0);
    const Finished r = wall({"list", "--removed", "--archive"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.find("secret"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("mark 8"), std::string::npos) << r.output;
}

TEST_F(HostileDir, AsRootTheToolsWorkOnlyInADirectoryOfRootsAlone) {
    const std::string wall_before = read_file(bbs / "SKRIBO.ASC");
    // --as-root in the other user's directory.
    Finished r = wall({"remove", "--as-root", "1"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("--as-root: " + fs::canonical(bbs).string() + " belongs to uid"),
              std::string::npos)
        << r.output;
    r = run_command(
        {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" 3 --as-root", bbs.string(), Scroll});
    EXPECT_EQ(r.status, 2) << r.output;
    // A directory of root's that others may write: refused with or without --as-root.
    ASSERT_EQ(chown(bbs.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(bbs.c_str(), 01777), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"remove", "1"}, {"restore", "--as-root", "1"}}) {
        r = wall(args);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("others"), std::string::npos) << r.output;
    }
    EXPECT_EQ(read_file(bbs / "SKRIBO.ASC"), wall_before);
    // Root's alone: --as-root works there as root.
    ASSERT_EQ(chmod(bbs.c_str(), 0755), 0);
    r = wall({"remove", "--as-root", "1"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("working as"), std::string::npos) << r.output;
}

TEST_F(HostileDir, SetupMakesNothingThroughALinkAndGivesTheTreeToTheBbsUser) {
    const fs::path base = top.path() / "base", elsewhere = top.path() / "roots";
    fs::create_directory(base);
    fs::create_directory(elsewhere);
    give(base);
    ASSERT_EQ(as_user(other, [&] { return plant_link(elsewhere, base / "node2") ? 0 : 1; }), 0);
    const std::vector<std::string> args = {SCRAWLIX_WALL, "setup",       "--nodes",    "3",
                                           "--drop-dir",  "/bbs/node%N", base.string()};
    // As root without --owner: the wall would be root's, which the BBS's user cannot append
    // to.
    Finished r = run_command(args);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("--owner"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(base / "SKRIBO.ASC"));

    std::vector<std::string> owned = args;
    const std::string id = std::to_string(other);
    owned.insert(owned.begin() + 2, {"--owner", id + ":" + id});
    r = run_command(owned);
    EXPECT_NE(r.output.find("node2 is there and is not what setup makes (a symbolic link)"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "setup wrote through the link";
    for (const fs::path& p :
         {base / "SKRIBO.ASC", base / "start", base / "node1", base / "node3" / "DOOR.CNF"}) {
        struct stat st {};
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, other) << p;
        EXPECT_EQ(st.st_gid, other) << p;
    }
    struct stat wall {};
    ASSERT_EQ(stat((base / "SKRIBO.ASC").c_str(), &wall), 0);
    EXPECT_EQ(wall.st_mode & 07777, 0664u);
}

// The node started as root drops to the owner of its door directory's wall directory before
// its first caller; its log, a link there, is never followed.
TEST_F(HostileDir, TheNodeWorksAsTheWallsOwnerAndFollowsNoLogLink) {
    const fs::path nodes = top.path() / "nodes";
    fs::create_directory(nodes);
    give(nodes);
    ASSERT_EQ(as_user(other, [&] { return plant_link(victim, bbs / "doors.log") ? 0 : 1; }), 0);
    {
        node_test::NodeProgram node({"--door-dir", bbs.string(), "--nodes", nodes.string()},
                                    SCRAWLIX_TELNET_NODE, {},
                                    {"SCRAWLIX_LOG=" + (bbs / "doors.log").string()});
        ASSERT_NE(node.port(), 0);
        // The change of user is the node's next step after it listens.
        std::string uid_line;
        for (int i = 0; i < 1000; ++i) {
            std::ifstream status("/proc/" + std::to_string(node.pid()) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("Uid:", 0) == 0) uid_line = line;
            if (uid_line.find("\t" + std::to_string(other) + "\t") != std::string::npos) break;
            usleep(10000);
        }
        EXPECT_EQ(uid_line, "Uid:\t" + std::to_string(other) + "\t" + std::to_string(other) + "\t" +
                                std::to_string(other) + "\t" + std::to_string(other));
        node.stop();
    }
    expect_victim_untouched();
    // --as-root there: refused once it listens, before any caller.
    const Finished r = run_command({SCRAWLIX_TELNET_NODE, "--port", "0", "--door-dir", bbs.string(),
                                    "--nodes", nodes.string(), "--as-root"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("--as-root"), std::string::npos) << r.output;
}

} // namespace
} // namespace e2e
