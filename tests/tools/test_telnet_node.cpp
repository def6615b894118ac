// The telnet node as a program: callers on loopback connections, and a stand-in door (a
// script that tells the caller what the node gave it, then echoes lines) in place of the door.
#include "stand_in_test.h"

#include "tools/telnet_node/node_options.h"

#include "scrawlix_version.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using node_test::NodeProgram;
using node_test::TelnetCaller;

const std::string IAC(1, '\xff');
using node_test::report_of;
using TelnetNode = node_test::StandInTest;

TEST_F(TelnetNode, NegotiatesAsABbsDoes) {
    NodeProgram node(args());
    TelnetCaller raw(node.port(), {.telnet = false});
    EXPECT_EQ(raw.read_bytes(15), IAC + "\xfb\x01" + IAC + "\xfb\x03" + IAC + "\xfb" + '\0' + IAC +
                                      "\xfd\x18" + IAC + "\xfd\x1f");
    // A caller without telnet answers nothing; the node goes on by itself.
    raw.read_until("Your name: ", 5000);

    TelnetCaller caller(node.port());
    const std::string greeting = caller.read_until("Your name: ");
    EXPECT_NE(greeting.find("Your terminal: XTERM-TEST 100x40."), std::string::npos) << greeting;
    EXPECT_NE(greeting.find("not a BBS"), std::string::npos) << greeting;
}

TEST_F(TelnetNode, ACallFromThePromptToTheGoodbye) {
    NodeProgram node(args());
    TelnetCaller caller(node.port());
    caller.read_until("Your name: ");
    // Telnet commands between the keystrokes, a window size among them, and a typing error.
    caller.send("Ann");
    caller.send_raw(IAC + "\xf1");
    caller.send(" Exa");
    caller.send_window_size();
    caller.send("mplx");
    caller.send_raw(IAC + "\xf6");
    caller.send("\x7f"
                "e\r\n");
    const auto report = report_of(caller.read_until("end\r\n"));
    const fs::path dir = report.at("dir");
    EXPECT_EQ(dir.parent_path(), nodes_dir);
    EXPECT_EQ(report.at("com1"), "telnet:3");
    EXPECT_EQ(report.at("charset"), "utf-8"); // the caller says XTERM-TEST
    EXPECT_EQ(report.at("stdin"), "/dev/null");
    EXPECT_EQ(report.at("stdout"), "/dev/null");
    EXPECT_EQ(report.at("port"), "COM1:");
    EXPECT_EQ(report.at("node"), "1");
    EXPECT_EQ(report.at("name"), "Ann Example");
    EXPECT_EQ(report.at("lines"), "52");
    EXPECT_EQ(report.at("cnf"), ".");
    EXPECT_EQ(report.at("bbs"), "Scrawlix Demo BBS");
    EXPECT_EQ(report.at("wall"), (fs::canonical(door_dir) / "SKRIBO.ASC").string());
    EXPECT_EQ(report.at("scroll"), "yes");
    EXPECT_TRUE(fs::is_directory(dir));

    caller.send("hello\r\n");
    caller.read_until("echo: hello\r\n");
    caller.send("bye\r\n");
    const std::string last = caller.read_to_end();
    EXPECT_NE(last.find("Back at the Scrawlix telnet node. Goodbye!"), std::string::npos) << last;
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::is_regular_file(door_dir / "SKRIBO.ASC"));
}

TEST_F(TelnetNode, WhatIsTypedAfterTheNameIsTheDoors) {
    // The node reads in blocks but takes nothing past the name's line: the LF or NUL after
    // its CR is the node's, the rest the door's, however the bytes are cut into packets.
    const struct {
        std::vector<std::string> packets;
    } cases[] = {
        {{"Ann\r\nhello\r\n"}},
        {{std::string("Ann\r\0hello\r\n", 11)}},
        {{"An", "n\r", "\nhello\r\n"}},
        {{"\r\n\r\nAnn\rhello\r\n"}},
    };
    NodeProgram node(args());
    for (const auto& c : cases) {
        TelnetCaller caller(node.port());
        caller.read_until("Your name: ");
        for (const std::string& p : c.packets) {
            caller.send(p);
            usleep(50000);
        }
        const std::string got = caller.read_until("end\r\n");
        EXPECT_EQ(report_of(got)["name"], "Ann") << got;
        caller.read_until("echo: hello\r\n");
        caller.send("bye\r\n");
        caller.read_to_end();
    }
}

TEST_F(TelnetNode, TheDoorsCharacterSetFollowsTheTerminalType) {
    const struct {
        std::string option;   // --charset, when given
        bool telnet;          // a client without telnet tells no type at all
        std::string terminal; // the type the client tells
        std::string charset;  // what the door is given
    } cases[] = {
        {"", true, "xterm-256color", "utf-8"},
        {"", true, "ansi-bbs", "cp437"},
        {"", true, "ANSI", "cp437"},
        {"", true, "SyncTERM", "cp437"},
        {"", false, "", "cp437"},
        {"", true, "screen", "utf-8"},
        {"auto", true, "vt100", "utf-8"},
        {"utf-8", true, "ansi-bbs", "utf-8"},
        {"cp437", true, "xterm-256color", "cp437"},
    };
    for (const auto& c : cases) {
        NodeProgram node(args(c.option.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{"--charset", c.option}));
        TelnetCaller caller(node.port(), {.telnet = c.telnet, .terminal = c.terminal});
        const std::string greeting = caller.read_until("Your name: ");
        EXPECT_NE(greeting.find(c.charset == "utf-8" ? "Characters: UTF-8."
                                                     : "Characters: code page 437."),
                  std::string::npos)
            << greeting;
        caller.send("Ann\r\n");
        EXPECT_EQ(report_of(caller.read_until("end\r\n"))["charset"], c.charset)
            << c.terminal << " --charset " << c.option;
        node.wait_for_log("characters " + c.charset);
    }
}

TEST_F(TelnetNode, SeveralCallersAtOnce) {
    NodeProgram node(args());
    constexpr int count = 4;
    std::vector<std::unique_ptr<TelnetCaller>> callers;
    std::set<std::string> nodes, dirs;
    for (int i = 0; i < count; ++i) {
        callers.push_back(std::make_unique<TelnetCaller>(node.port()));
        const auto report = call_through_prompt(*callers.back(), "Caller " + std::to_string(i));
        EXPECT_EQ(report.at("name"), "Caller " + std::to_string(i));
        nodes.insert(report.at("node"));
        dirs.insert(report.at("dir"));
    }
    // Every door is running now, each on a node of its own.
    EXPECT_EQ(nodes, (std::set<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(dirs.size(), size_t{count});
    for (auto& c : callers) {
        c->send("still here\r\n");
        c->read_until("echo: still here");
    }
    for (auto& c : callers) c->send("bye\r\n");
    for (auto& c : callers) EXPECT_NE(c->read_to_end().find("Goodbye"), std::string::npos);
    for (const std::string& d : dirs) EXPECT_FALSE(fs::exists(d));
}

TEST_F(TelnetNode, TheCallComesBackWhenTheDoorEnds) {
    NodeProgram node(args());
    TelnetCaller caller(node.port());
    const auto report = call_through_prompt(caller, "Quick Exit");
    // The stand-in ends by itself; the caller does nothing more.
    EXPECT_NE(caller.read_to_end().find("Goodbye"), std::string::npos);
    EXPECT_FALSE(fs::exists(report.at("dir")));
    EXPECT_TRUE(fs::is_empty(nodes_dir));
}

TEST_F(TelnetNode, AFixedNameAsksNothing) {
    NodeProgram node(args({"--name", "Demo Caller"}));
    TelnetCaller caller(node.port());
    const std::string before = caller.read_until("report\r\n");
    EXPECT_EQ(before.find("Your name"), std::string::npos) << before;
    EXPECT_EQ(report_of("report\r\n" + caller.read_until("end\r\n")).at("name"), "Demo Caller");
}

TEST_F(TelnetNode, ACallerWhoHangsUpAtThePrompt) {
    NodeProgram node(args());
    {
        TelnetCaller caller(node.port());
        caller.read_until("Your name: ");
        caller.send("Half a na");
    }
    node.wait_for_log("hung up before giving a name");
    // The node is free again, and no node directory was made for the call.
    TelnetCaller next(node.port());
    EXPECT_EQ(call_through_prompt(next, "Next").at("node"), "1");
    size_t dirs = 0;
    for (const auto& e : fs::directory_iterator(nodes_dir)) dirs += e.is_directory();
    EXPECT_EQ(dirs, 1u);
}

TEST_F(TelnetNode, AStaleSocketInTheDoorDirectory) {
    // What a door that was killed leaves behind is no part of a node: the call goes on.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (door_dir / "scrawlix-console.sock").string();
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
    NodeProgram node(args());
    TelnetCaller caller(node.port());
    EXPECT_EQ(call_through_prompt(caller, "Ann")["name"], "Ann") << node.log();
}

TEST_F(TelnetNode, ACallThatCannotBeSetUpIsToldSo) {
    NodeProgram node(args({"--nodes", (root / "missing").string()}));
    TelnetCaller caller(node.port());
    caller.read_until("Your name: ");
    caller.send("Ann\r\n");
    EXPECT_NE(caller.read_to_end().find("The node could not be set up for your call"),
              std::string::npos);
    node.wait_for_log("node 1: free");
    EXPECT_NE(node.log().find("node 1: cannot set up a node directory: "), std::string::npos);
}

TEST_F(TelnetNode, EveryNodeBusy) {
    NodeProgram node(args({"--max-callers", "1"}));
    TelnetCaller first(node.port());
    call_through_prompt(first, "First");
    TelnetCaller second(node.port(), {.telnet = false});
    EXPECT_NE(second.read_to_end().find("Every node is busy"), std::string::npos);
}

TEST(TelnetNodeCommandLine, FaultsAndHelp) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{"--port", "65536"}, 2},
        {{"--port", "http"}, 2},
        {{"--frobnicate", "1"}, 2},
        {{"--port"}, 2},
        {{"--name", "\x01\x02"}, 2},
        {{"--version"}, 0},
        {{"--charset", "latin1"}, 2},
        {{"--max-per-address", "0"}, 2},
        {{"--name-timeout", "0"}, 2},
        {{"--negotiation-ms", "5"}, 2},
        {{"--door", "/nonexistent/door", "--door-dir", "/"}, 1},
        {{"--door", "/bin/true", "--door-dir", "/nonexistent"}, 1},
        {{"--door", "/bin/true", "--door-dir", "/", "--address", "example.org"}, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> all = {SCRAWLIX_TELNET_NODE};
        all.insert(all.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&quiet);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args[0];
    }
}

// An installed node (/usr/bin/scrawlix-telnet-node) starts the door installed beside it, not
// the build tree's it was compiled in.
TEST_F(TelnetNode, TheDoorBesideTheNodesOwnProgram) {
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::copy_file(SCRAWLIX_TELNET_NODE, bin / "scrawlix-telnet-node");
    fs::copy_file(stand_in, bin / "scrawlix");
    NodeProgram node({"--door-dir", door_dir.string(), "--nodes", nodes_dir.string()},
                     (bin / "scrawlix-telnet-node").string());
    EXPECT_NE(node.log().find("door " + (bin / "scrawlix").string() + ","), std::string::npos)
        << node.log();
    TelnetCaller caller(node.port());
    EXPECT_EQ(call_through_prompt(caller, "Beside").at("name"), "Beside");
}

// A node started in a directory with relative paths: the door is found from there, though
// each door runs in a node directory of its own.
TEST_F(TelnetNode, RelativePathsAreTakenFromWhereTheNodeStarts) {
    fs::copy_file(stand_in, root / "door.sh");
    NodeProgram node({"--door", "door.sh", "--door-dir", "door", "--nodes", "nodes"},
                     SCRAWLIX_TELNET_NODE, {}, {}, root.string());
    TelnetCaller caller(node.port());
    const auto report = call_through_prompt(caller, "Relative");
    EXPECT_EQ(report.at("name"), "Relative") << node.log();
    EXPECT_EQ(fs::path(report.at("dir")).parent_path(), nodes_dir);
    EXPECT_EQ(report.at("wall"), (fs::canonical(door_dir) / "SKRIBO.ASC").string());
}

// An installed node started in a node's directory serves that directory, with the door
// beside it; its help names no path of the tree it was built in.
TEST_F(TelnetNode, AnInstalledNodeServesTheCurrentDirectory) {
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::copy_file(SCRAWLIX_TELNET_NODE, bin / "scrawlix-telnet-node");
    fs::copy_file(stand_in, bin / "scrawlix");
    NodeProgram node({"--nodes", nodes_dir.string()}, (bin / "scrawlix-telnet-node").string(), {},
                     {}, door_dir.string());
    EXPECT_NE(node.log().find("door " + (bin / "scrawlix").string() + ", door directory " +
                              door_dir.string() + ","),
              std::string::npos)
        << node.log();
    TelnetCaller caller(node.port());
    EXPECT_EQ(call_through_prompt(caller, "Installed").at("wall"),
              (fs::canonical(door_dir) / "SKRIBO.ASC").string());

    FILE* out = popen(((bin / "scrawlix-telnet-node").string() + " --help").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string help;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) help.append(buf, n);
    EXPECT_EQ(pclose(out), 0);
    EXPECT_NE(help.find("--door-dir"), std::string::npos) << help;
    const std::string build = fs::path(SCRAWLIX_TELNET_NODE).parent_path().string();
    EXPECT_EQ(help.find(build), std::string::npos) << help;
    EXPECT_EQ(help.find(SCRAWLIX_SOURCE), std::string::npos) << help;
    EXPECT_EQ(help.find("demo-telnet"), std::string::npos) << help;
}

// The defaults name nothing of the build tree: the door beside the node's own program, the
// current directory; relative paths are made absolute from where the node is started.
TEST(TelnetNodeCommandLine, DefaultsAndRelativePaths) {
    namespace tn = telnet_node;
    EXPECT_EQ(tn::default_door("/usr/bin/scrawlix-telnet-node"), "/usr/bin/scrawlix");
    EXPECT_EQ(tn::default_door(""), "scrawlix");
    tn::Options o;
    o.door = "bin/../door";
    o.door_dir = ".";
    o.nodes_dir = "/tmp/nodes/";
    tn::resolve_paths(o);
    EXPECT_EQ(o.door, (fs::current_path() / "door").string());
    EXPECT_EQ(o.door_dir, fs::current_path().string());
    EXPECT_EQ(o.nodes_dir, "/tmp/nodes");
}

TEST(TelnetNodeCommandLine, Version) {
    FILE* out = popen((std::string(SCRAWLIX_TELNET_NODE) + " --version").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[200] = "";
    EXPECT_NE(fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(pclose(out), 0);
    EXPECT_EQ(std::string(line), "scrawlix-telnet-node " SCRAWLIX_VERSION "\n");
}

} // namespace
