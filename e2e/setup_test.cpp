// scrawlix-wall setup, run as a sysop runs it: what it makes of a base directory, run after run,
// and what it never writes over.
#include "command.h"
#include "door_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Run as the test's own user, whose the tree is: root needs --owner.
Finished setup(std::vector<std::string> args) {
    args.insert(args.begin(), {SCRAWLIX_WALL, "setup", "--owner", std::to_string(::geteuid())});
    return run_command(args);
}

bool is_link_to(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(link)) && fs::read_symlink(link, ec) == target;
}

// The nodes `from` to `to` as setup makes them below `base`, their drop files in `bbs`/nodeK.
void expect_nodes(const fs::path& base, const fs::path& bbs, int from, int to) {
    for (int k = from; k <= to; ++k) {
        const fs::path node = base / ("node" + std::to_string(k));
        const std::string drop = (bbs / ("node" + std::to_string(k))).string();
        EXPECT_EQ(read_file(node / "DOOR.CNF"), drop + "\r\nTest BBS\r\n0\r\n") << node;
        EXPECT_TRUE(is_link_to(node / "door.sys", drop + "/DOOR.SYS")) << node;
        EXPECT_TRUE(is_link_to(node / "SKRIBO.ASC", base / "SKRIBO.ASC")) << node;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / ("node" + std::to_string(to + 1)))));
}

TEST(Setup, RunAfterRun) {
    TempDir dir;
    const fs::path base = dir.path() / "wall";
    const fs::path bbs = dir.path() / "bbs";
    const std::string pattern = (bbs / "node%N").string();
    const std::vector<std::string> common = {"--drop-dir", pattern, "--bbs-name", "Test BBS"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), common.begin(), common.end());
        more.push_back(base.string());
        return more;
    };

    // A new base: two nodes, the shared wall, the start script.
    Finished r = setup(with({"--nodes", "2"}));
    ASSERT_EQ(r.status, 0) << r.output;
    expect_nodes(base, bbs, 1, 2);
    EXPECT_TRUE(fs::is_regular_file(base / "SKRIBO.ASC"));
    EXPECT_NE(read_file(base / "start").find("node='" + (base / "node").string() + "'\"$1\""),
              std::string::npos);

    // Callers leave marks; the sysop changes a node's DOOR.CNF by hand.
    write_file(base / "SKRIBO.ASC", "The wall\r\nA mark\r\n-Someone\r\n");
    write_file(base / "node2" / "DOOR.CNF", "/elsewhere\r\nMine\r\n1\r\n");

    // Run again with more nodes: the new ones are added, nothing there is written over.
    r = setup(with({"--nodes", "4", "--wall", (dir.path() / "missing").string()}));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_file(base / "SKRIBO.ASC"), "The wall\r\nA mark\r\n-Someone\r\n");
    EXPECT_EQ(read_file(base / "node2" / "DOOR.CNF"), "/elsewhere\r\nMine\r\n1\r\n");
    EXPECT_NE(r.output.find("node2/DOOR.CNF is there and is not what setup makes"),
              std::string::npos)
        << r.output;
    expect_nodes(base, bbs, 3, 4);

    // The same run once more changes nothing.
    r = setup(with({"--nodes", "4"}));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("0 made"), std::string::npos) << r.output;
}

TEST(Setup, RefusesWhatCannotMakeNodes) {
    TempDir dir;
    const std::string base = (dir.path() / "wall").string();
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--nodes", "3", "--drop-dir", "/bbs/node", base}, "has no %N"},
        {{"--nodes", "3", "--drop-dir", "bbs/node%N", base}, "absolute path"},
        {{"--nodes", "0", "--drop-dir", "/bbs/node%N", base}, "--nodes wants a number"},
        {{"--nodes", "3", base}, "--drop-dir is needed"},
        {{"--nodes", "3", "--drop-dir", "/bbs/node%N"}, "no BASE directory"},
        {{"--nodes", "3", "--drop-dir", "/bbs/node%N", "--bbs", "wildcat", base}, "--bbs is"},
        {{"--nodes", "3", "--drop-dir", "/bbs/node%N", "--bbs-name", "A\x1b[2JB", base},
         "control character"},
        {{"--nodes", "3", "--drop-dir", "/bbs/node%N", "--bbs-name",
          "A\x7f"
          "B",
          base},
         "control character"},
        {{"--nodes", "3", "--drop-dir", "/bbs/node%N", "--owner", "no-such-user-here", base},
         "no such user"},
        {{"--nodes", "3", "--drop-dir", "/bbs/node%N", "--colour", "red", base}, "no option"},
        {{"--nodes", "3", "--drop-dir", "/bbs/node%N", "--charset", "latin1", base},
         "--charset is utf-8 or cp437"},
        {{"--nodes", "3", "--drop-dir", "/bbs/node%N", "--log", "", base}, "--log is a path"},
    };
    for (const auto& c : cases) {
        const Finished r = setup(c.args);
        EXPECT_EQ(r.status, 2) << c.says << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(base)) << c.says;
    }
}

TEST(Setup, PrintsTheDoorCommandOfTheBbs) {
    TempDir dir;
    const std::string base = (dir.path() / "wall").string();
    const struct {
        const char* bbs;
        std::string line;
    } cases[] = {
        {"synchronet", base + "/start %# door32"},
        {"mystic", base + "/start K stdio"},
        {"enigma", "args: [\"{node}\", \"tcp:localhost:{srvPort}\", \"headless\"]"},
        {"magicka", "Command = " + base + "/start"},
        {"other", base + "/start K WIRING"},
    };
    for (const auto& c : cases) {
        const Finished r =
            setup({"--nodes", "1", "--drop-dir", "/bbs/node%N", "--bbs", c.bbs, base});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << c.bbs << ": " << r.output;
    }
}

// What the start script hands the door: SCRAWLIX_CHARSET and SCRAWLIX_LOG as setup was told
// (a stand-in door prints its environment), and a node that was never made named in one line.
TEST(Setup, TheStartScriptSetsWhatItWasToldAndNamesAMissingNode) {
    TempDir dir;
    const fs::path base = dir.path() / "wall";
    const auto made = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"--nodes",     "2",      "--drop-dir",
                                         "/bbs/node%N", "--door", "/usr/bin/env"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(base.string());
        fs::remove_all(base);
        const Finished r = setup(args);
        EXPECT_EQ(r.status, 0) << r.output;
        return run_command({(base / "start").string(), "2", "stdio"},
                           {"SCRAWLIX_CHARSET=inherited", "SCRAWLIX_LOG=inherited"});
    };
    const struct {
        std::vector<std::string> options;
        std::string charset, log; // as the door finds them
    } cases[] = {
        {{}, "inherited", "inherited"},
        {{"--charset", "utf-8", "--log", "syslog"}, "utf-8", ""},
        {{"--charset", "cp437", "--log", "off"}, "cp437", "off"},
        {{"--log", "logs/door's.log"},
         "inherited",
         (fs::current_path() / "logs/door's.log").string()},
    };
    for (const auto& c : cases) {
        const Finished r = made(c.options);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("\nSCRAWLIX_CHARSET=" + c.charset + "\n"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("\nSCRAWLIX_LOG=" + c.log + "\n"), std::string::npos) << r.output;
    }

    const Finished missing = run_command({(base / "start").string(), "9", "stdio"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output,
              "start: there is no node 9 (" + (base / "node9").string() + " is no directory)\n");
}

// Quotes in the base's path and the door's are quoted for the shell: the start script still
// changes to the node's directory and starts that door there, and runs nothing else.
TEST(Setup, TheStartScriptQuotesWhatItNames) {
    TempDir dir;
    const fs::path base = dir.path() / "the sysop's wall; touch ran";
    const fs::path door = dir.path() / "it's the door";
    write_file(door, "#!/bin/sh\necho \"door in $(pwd) on $SCRAWLIX_COM1\"\n");
    fs::permissions(door, fs::perms::owner_all);
    Finished r = setup(
        {"--nodes", "1", "--drop-dir", "/bbs/node%N", "--door", door.string(), base.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    r = run_command({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" 1 stdio", dir.path().string(),
                     (base / "start").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "door in " + (base / "node1").string() + " on stdio\n");
    EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

// A file that comes at a name while setup writes it stays as it came: setup's own goes.
TEST(Setup, AFileMadeMeanwhileIsNeverWrittenOver) {
    TempDir dir;
    const fs::path base = dir.path() / "wall";
    const std::vector<std::string> args = {"--nodes", "1", "--drop-dir", "/bbs/node%N",
                                           base.string()};
    ASSERT_EQ(setup(args).status, 0);
    const fs::path cnf = base / "node1" / "DOOR.CNF";
    const fs::path part = cnf.string() + ".setup-part";
    int came_meanwhile = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Until a few have come meanwhile, bounded in time.
    while (came_meanwhile < 3 && std::chrono::steady_clock::now() < until) {
        fs::remove(cnf);
        // The other writer's file comes the moment setup's part is there, before setup links
        // it into place; it gives up once setup has ended.
        std::atomic<bool> made{false}, ended{false};
        std::thread other([&] {
            std::error_code ec;
            while (!fs::exists(part, ec) && !ended) std::this_thread::yield();
            if (ended) return;
            const int fd = ::open(cnf.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) return;
            made = ::write(fd, "theirs\r\n", 8) == 8;
            ::close(fd);
        });
        const Finished r = setup(args);
        ended = true;
        other.join();
        if (!made) continue;
        ++came_meanwhile;
        EXPECT_EQ(read_file(cnf), "theirs\r\n") << r.output;
        EXPECT_FALSE(fs::exists(part));
    }
    EXPECT_GT(came_meanwhile, 0);
}

// The drop file's name is one of the four kinds the door reads, in any case; door.sys links to
// it.
TEST(Setup, DropNameIsOneOfTheFourKinds) {
    TempDir dir;
    const std::string base = (dir.path() / "wall").string();
    for (const char* name : {"DOOR32.SYS", "door32.sys", "DORINFO3.DEF", "chain.txt"}) {
        const Finished r =
            setup({"--nodes", "1", "--drop-dir", "/bbs/node%N", "--drop-name", name, base});
        EXPECT_EQ(r.status, 0) << name << ": " << r.output;
        EXPECT_EQ(fs::read_symlink(dir.path() / "wall/node1/door.sys"),
                  fs::path("/bbs/node1") / name);
        fs::remove(dir.path() / "wall/node1/door.sys");
    }
    for (const char* name : {"PCBOARD.SYS", "DORINFO.DEF", "DOOR32.SYS.old", "sub/DOOR.SYS"}) {
        const Finished r =
            setup({"--nodes", "1", "--drop-dir", "/bbs/node%N", "--drop-name", name, base});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_NE(r.output.find("--drop-name is DOOR.SYS, DOOR32.SYS"), std::string::npos)
            << r.output;
    }
}

} // namespace
} // namespace e2e
