// The programs as a sysop installs them: `cmake --install` of this build into a staging
// directory (DESTDIR) under the test's own, then only what was installed is run, never a path
// into the build tree: the node set-up of scrawlix-wall, the door in the nodes it made, and the
// telnet node with the installed door.
#include "command.h"
#include "door_dir.h"
#include "pty_caller_flow.h"
#include "pty_session.h"
#include "tools/node_program.h"

#include "scrawlix_version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

bool executable(const fs::path& p) {
    return access(p.c_str(), X_OK) == 0;
}

// One installation of this build under a temporary directory, with PREFIX /usr.
class Installed {
public:
    Installed() {
        // The component's own manifest name keeps build/install_manifest.txt (what a sysop's
        // make install wrote, read by make uninstall) as it is.
        result_ = run_command({SCRAWLIX_CMAKE, "--install", SCRAWLIX_BUILD_DIR, "--prefix", "/usr",
                               "--component", "Unspecified"},
                              {"DESTDIR=" + root().string()});
    }
    const fs::path& root() const { return dir_.path(); }
    fs::path usr() const { return root() / "usr"; }
    fs::path bin(const char* program) const { return usr() / "bin" / program; }
    const Finished& result() const { return result_; }

private:
    TempDir dir_;
    Finished result_;
};

TEST(Install, PutsProgramsManPagesDocsAndTheExampleInPlace) {
    Installed inst;
    ASSERT_EQ(inst.result().status, 0) << inst.result().output;
    for (const char* program : {"scrawlix", "scrawlix-console", "scrawlix-telnet-node",
                                "scrawlix-caller", "scrawlix-scroll", "scrawlix-wall"}) {
        EXPECT_TRUE(executable(inst.bin(program))) << program;
        const fs::path page = inst.usr() / "share/man/man1" / (std::string(program) + ".1.gz");
        EXPECT_TRUE(fs::is_regular_file(page)) << page;
    }
    for (const char* doc : {"README.md", "design.md", "copyright", "changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(inst.usr() / "share/doc/scrawlix" / doc)) << doc;
    for (const char* f : {"DOOR.CNF", "DOOR.SYS", "SKRIBO.ASC"})
        EXPECT_EQ(read_file(inst.usr() / "share/scrawlix/example" / f), read_file(demo_dir() / f))
            << f;
    // Every program says the one version of the build.
    for (const char* program : {"scrawlix", "scrawlix-console", "scrawlix-telnet-node",
                                "scrawlix-caller", "scrawlix-scroll", "scrawlix-wall"}) {
        const Finished version = run_command({inst.bin(program).string(), "--version"});
        EXPECT_EQ(version.status, 0) << program;
        EXPECT_EQ(version.output, std::string(program) + " " + SCRAWLIX_VERSION + "\n");
    }
}

TEST(Install, ManPagesRenderWithoutWarnings) {
    if (!executable("/usr/bin/groff")) GTEST_SKIP() << "no groff";
    Installed inst;
    ASSERT_EQ(inst.result().status, 0) << inst.result().output;
    for (const auto& entry : fs::directory_iterator(inst.usr() / "share/man/man1")) {
        const std::string page = entry.path().string();
        // groff reads the compressed page through zcat, as man does.
        const Finished r =
            run_command({"sh", "-c", "zcat \"$1\" | groff -ww -z -man", "groff", page});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.output, "") << page;
        if (executable("/usr/bin/mandoc")) {
            const Finished lint =
                run_command({"sh", "-c", "zcat \"$1\" | mandoc -T lint -W warning", "lint", page});
            EXPECT_EQ(lint.output, "") << page;
        }
    }
}

// A drop file of the demo's for node `node`, as the BBS writes it for a remote caller.
void write_drop_file(const fs::path& dir, int node, const std::string& name) {
    fs::create_directories(dir);
    std::string text = read_file(demo_dir() / "DOOR.SYS");
    write_file(dir / "DOOR.SYS", text);
    set_line(dir / "DOOR.SYS", 1, "COM1:");
    set_line(dir / "DOOR.SYS", 4, std::to_string(node));
    set_line(dir / "DOOR.SYS", 10, name);
}

TEST(Install, SetupMakesThreeNodesTheInstalledDoorRunsIn) {
    Installed inst;
    ASSERT_EQ(inst.result().status, 0) << inst.result().output;
    TempDir work;
    const fs::path base = work.path() / "scrawlix";
    const fs::path bbs = work.path() / "bbs";
    const Finished setup = run_command(
        {inst.bin("scrawlix-wall").string(), "setup", "--nodes", "3", "--drop-dir",
         (bbs / "node%N").string(), "--scroll", inst.bin("scrawlix-scroll").string(), "--wall",
         (inst.usr() / "share/scrawlix/example/SKRIBO.ASC").string(), "--bbs-name", "Installed BBS",
         "--bbs", "synchronet", "--owner", std::to_string(::geteuid()), base.string()});
    ASSERT_EQ(setup.status, 0) << setup.output;
    EXPECT_NE(setup.output.find(base.string() + "/start %# door32"), std::string::npos)
        << setup.output;
    const std::string wall = read_file(base / "SKRIBO.ASC");
    ASSERT_EQ(wall, read_file(demo_dir() / "SKRIBO.ASC"));

    // Callers on nodes 1 and 3, each on the door's standard input and output through the start
    // script, leave a mark on the one wall.
    const struct {
        int node;
        const char* name;
        const char* mark;
    } callers[] = {{1, "Ada Node", "Node one was here"}, {3, "Cy Node", "And node three"}};
    std::string expected = wall;
    for (const auto& c : callers) {
        write_drop_file(bbs / ("node" + std::to_string(c.node)), c.node, c.name);
        PtySession term;
        term.start_command({(base / "start").string(), std::to_string(c.node), "stdio"});
        ASSERT_TRUE(leave_a_mark(term, c.mark, c.name));
        ASSERT_TRUE(term.wait_for_text("Returning to Installed BBS.", 15s)) << term.screen_text();
        EXPECT_EQ(term.wait_exit(15s), 0);
        expected += std::string(c.mark) + "\r\n-" + c.name + "\r\n";
    }
    EXPECT_EQ(read_file(base / "SKRIBO.ASC"), expected);

    // A node without SCROLL: the installed check names the installed sample, found beside it
    // (PATH holds none), and no path of the build tree.
    fs::remove(base / "node2" / "SCROLL");
    const Finished check = run_command(
        {inst.bin("scrawlix-wall").string(), "check", (base / "node2").string()}, {"PATH=/bin"});
    EXPECT_NE(check.output.find("to do: link the sample SCROLL here: ln -s " +
                                inst.bin("scrawlix-scroll").string() + " SCROLL"),
              std::string::npos)
        << check.output;
    EXPECT_EQ(check.output.find("build/"), std::string::npos) << check.output;
}

TEST(Install, TheInstalledNodeAndDoorServeATelnetCaller) {
    const char* telnet = "/usr/bin/telnet";
    if (!executable(telnet)) GTEST_SKIP() << "no telnet client (package telnet)";
    Installed inst;
    ASSERT_EQ(inst.result().status, 0) << inst.result().output;
    PtySession term;
    const fs::path door_dir = term.dir() / "door";
    fs::create_directories(door_dir);
    for (const char* f : {"DOOR.CNF", "DOOR.SYS", "SKRIBO.ASC"})
        fs::copy_file(inst.usr() / "share/scrawlix/example" / f, door_dir / f);
    fs::create_symlink(inst.bin("scrawlix-scroll"), door_dir / "SCROLL");
    fs::create_directories(term.dir() / "nodes");
    const std::string wall = read_file(door_dir / "SKRIBO.ASC");

    node_test::NodeProgram node({"--door", inst.bin("scrawlix").string(), "--door-dir",
                                 door_dir.string(), "--nodes", (term.dir() / "nodes").string()},
                                inst.bin("scrawlix-telnet-node").string());
    ASSERT_NE(node.port(), 0);
    term.start_command({telnet, "127.0.0.1", std::to_string(node.port())});
    ASSERT_TRUE(prompt_shows(term, "Your name:", 15s)) << term.screen_text();
    term.send("Installed Caller\r");
    ASSERT_TRUE(leave_a_mark(term, "From the installed door", "Installed Caller"));
    ASSERT_TRUE(term.wait_for_text("Back at the Scrawlix telnet node. Goodbye!", 15s))
        << term.screen_text();
    EXPECT_GE(term.wait_exit(15s), 0) << term.screen_text();
    EXPECT_EQ(read_file(door_dir / "SKRIBO.ASC"),
              wall + "From the installed door\r\n-Installed Caller\r\n");
}

} // namespace
} // namespace e2e
