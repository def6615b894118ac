// scrawlix-wall check over broken door directories: each is named by what the door would say
// (its start-up message or its error number), and a good one would start a call.
#include "support/harness.h"

#include "tools/wall/check_door.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using harness::DoorDir;
using wall_tool::Finding;

namespace {

namespace fs = std::filesystem;

const char* const Settings[] = {"SCRAWLIX_COM1", "SCRAWLIX_COM2",    "COMSPEC",
                                "SCRAWLIX_LOG",  "SCRAWLIX_CHARSET", "SCRAWLIX_CONSOLE"};

// A door directory a call starts in: DOOR.CNF naming itself, the drop file (local), the wall,
// an executable SCROLL and a log file of its own.
struct GoodDoor {
    DoorDir dir;
    std::vector<std::string> drop = harness::drop_lines();
    harness::SavedEnv env{"SCRAWLIX_COM1", "SCRAWLIX_COM2",    "COMSPEC",
                          "SCRAWLIX_LOG",  "SCRAWLIX_CHARSET", "SCRAWLIX_CONSOLE"};
    GoodDoor() {
        for (const char* name : Settings) unsetenv(name);
        dir.write("DOOR.CNF", ".\r\nTest BBS\r\n0\r\n");
        dir.write("SKRIBO.ASC", "a wall\r\n");
        dir.write("SCROLL", "#!/bin/sh\nexit 0\n");
        chmod((dir.path() + "/SCROLL").c_str(), 0755);
        setenv("SCRAWLIX_LOG", (dir.path() + "/scrawlix.log").c_str(), 1);
    }
    std::vector<Finding> check() {
        if (!drop.empty()) dir.write("DOOR.SYS", harness::join_lines(drop));
        return wall_tool::check_door(dir.path());
    }
};

std::vector<const Finding*> of_kind(const std::vector<Finding>& findings, Finding::Kind kind) {
    std::vector<const Finding*> out;
    for (const Finding& f : findings)
        if (f.kind == kind) out.push_back(&f);
    return out;
}

} // namespace

TEST(Check, AGoodDoorDirectoryWouldStartACall) {
    GoodDoor door;
    const std::vector<Finding> findings = door.check();
    EXPECT_TRUE(wall_tool::call_would_start(findings)) << wall_tool::report(findings);
    EXPECT_TRUE(of_kind(findings, Finding::Warning).empty()) << wall_tool::report(findings);
    EXPECT_NE(wall_tool::report(findings).find("A call would start."), std::string::npos);
}

// Every way the door ends at start-up or in the error exit of a call, each found and named as
// the door would name it.
TEST(Check, EveryBrokenDoorDirectoryIsNamedAsTheDoorWouldNameIt) {
    struct Case {
        const char* what;
        std::function<void(GoodDoor&)> break_it;
        std::string door_says; // in the problem's door_says
        std::string found;     // in the problem's what
        size_t problems = 1;
    } cases[] = {
        {"no DOOR.CNF", [](GoodDoor& d) { d.dir.remove("DOOR.CNF"); }, "Could Not Read DOOR.CNF",
         "No such file or directory"},
        {"DOOR.CNF of two lines", [](GoodDoor& d) { d.dir.write("DOOR.CNF", ".\r\nBBS\r\n"); },
         "error 62 (input past end of file)", "DOOR.CNF in"},
        {"DOOR.CNF names no directory",
         [](GoodDoor& d) { d.dir.write("DOOR.CNF", "nowhere\r\nBBS\r\n0\r\n"); },
         "Could Not Read DOOR.SYS", "a directory on the way is missing"},
        {"DOOR.CNF names a missing Linux directory",
         [](GoodDoor& d) {
             d.dir.write("DOOR.CNF", "/nonexistent-scrawlix/node4\r\nBBS\r\n0\r\n");
         },
         "Could Not Read DOOR.SYS",
         "cannot read /nonexistent-scrawlix/node4/DOOR.SYS: a directory on the way is missing"},
        {"no DOOR.SYS",
         [](GoodDoor& d) {
             d.drop.clear();
             d.dir.remove("DOOR.SYS");
         },
         "Could Not Read DOOR.SYS", "No such file or directory"},
        {"DOOR.SYS of 20 lines", [](GoodDoor& d) { d.drop.resize(20); },
         "error 62 (input past end of file)", "DOOR.SYS in"},
        {"no door.sys beside the door",
         [](GoodDoor& d) {
             fs::create_directory(d.dir.path() + "/node1");
             d.dir.write("node1/DOOR.SYS", harness::join_lines(d.drop));
             d.drop.clear();
             d.dir.write("DOOR.CNF", "node1\r\nBBS\r\n0\r\n");
         },
         "error 53 (file not found)", "cannot read door.sys in"},
        {"a door.sys of 10 lines beside the door",
         [](GoodDoor& d) {
             fs::create_directory(d.dir.path() + "/node1");
             d.dir.write("node1/DOOR.SYS", harness::join_lines(d.drop));
             std::vector<std::string> short_copy = d.drop;
             short_copy.resize(10);
             d.drop = short_copy;
             d.dir.write("DOOR.CNF", "node1\r\nBBS\r\n0\r\n");
         },
         "error 62 (input past end of file) right after the start", "ends before the line"},
        {"COM3", [](GoodDoor& d) { d.drop[0] = "COM3:"; },
         "Could Not Initialize Communications Port", "names COM3"},
        {"a wiring the door cannot read",
         [](GoodDoor& d) {
             d.drop[0] = "COM1:";
             setenv("SCRAWLIX_COM1", "telnet:x", 1);
         },
         "Could Not Initialize Communications Port", "\"telnet:x\" (no wiring the door can read)"},
        {"door32 with a DOOR.SYS, which hands no socket",
         [](GoodDoor& d) {
             d.drop[0] = "COM1:";
             setenv("SCRAWLIX_COM1", "door32", 1);
         },
         "Could Not Initialize Communications Port", "no DOOR32.SYS hands a socket over"},
        {"no such device",
         [](GoodDoor& d) {
             d.drop[0] = "COM1:";
             setenv("SCRAWLIX_COM1", "/dev/no-such-port", 1);
         },
         "Could Not Initialize Communications Port",
         "/dev/no-such-port: No such file or directory"},
        {"a file where the device should be",
         [](GoodDoor& d) {
             d.drop[0] = "COM2:";
             setenv("SCRAWLIX_COM2", (d.dir.path() + "/SKRIBO.ASC").c_str(), 1);
         },
         "Could Not Initialize Communications Port", "is no terminal device"},
        {"a rate no serial port takes",
         [](GoodDoor& d) {
             d.drop[0] = "COM1:";
             d.drop[4] = "14400";
             setenv("SCRAWLIX_COM1", "/dev/null", 1);
         },
         "Could Not Initialize Communications Port", "the port rate 14400", 2},
        {"a device that is no terminal",
         [](GoodDoor& d) {
             d.drop[0] = "COM1:";
             setenv("SCRAWLIX_COM1", "/dev/null", 1);
         },
         "Could Not Initialize Communications Port", "/dev/null is no terminal"},
        {"the wall a FIFO",
         [](GoodDoor& d) {
             d.dir.remove("SKRIBO.ASC");
             mkfifo((d.dir.path() + "/SKRIBO.ASC").c_str(), 0600);
         },
         "error 75 (path or file access error) when a caller has typed a mark", "SKRIBO.ASC"},
        {"the wall a link to itself",
         [](GoodDoor& d) {
             d.dir.remove("SKRIBO.ASC");
             fs::create_symlink("SKRIBO.ASC", d.dir.path() + "/SKRIBO.ASC");
         },
         "error 76 (path not found) when a caller has typed a mark", "SKRIBO.ASC"},
        {"a host by name",
         [](GoodDoor& d) {
             d.drop[0] = "COM1:";
             setenv("SCRAWLIX_COM1", "tcp:bbs.example:23", 1);
         },
         "Could Not Initialize Communications Port", "bbs.example is no numeric address"},
        {"the wall is a directory",
         [](GoodDoor& d) {
             d.dir.remove("SKRIBO.ASC");
             fs::create_directory(d.dir.path() + "/SKRIBO.ASC");
         },
         "error 75 (path or file access error) when a caller has typed a mark", "Is a directory"},
        {"the wall links into a missing directory",
         [](GoodDoor& d) {
             d.dir.remove("SKRIBO.ASC");
             fs::create_symlink(d.dir.path() + "/gone/SKRIBO.ASC", d.dir.path() + "/SKRIBO.ASC");
         },
         "error 53 (file not found) when a caller has typed a mark", "/gone cannot be written"},
        {"COMSPEC names nothing", [](GoodDoor&) { setenv("COMSPEC", "/no/such/sh", 1); },
         "error 5 (illegal function call) when a caller has typed a mark", "COMSPEC=/no/such/sh"},
    };
    for (const Case& c : cases) {
        GoodDoor door;
        c.break_it(door);
        const std::vector<Finding> findings = door.check();
        const std::string report = wall_tool::report(findings);
        EXPECT_FALSE(wall_tool::call_would_start(findings)) << c.what << "\n" << report;
        const auto problems = of_kind(findings, Finding::Problem);
        EXPECT_EQ(problems.size(), c.problems) << c.what << "\n" << report;
        const auto named = std::find_if(problems.begin(), problems.end(), [&](const Finding* f) {
            return f->door_says.find(c.door_says) != std::string::npos &&
                   f->what.find(c.found) != std::string::npos && !f->to_do.empty();
        });
        EXPECT_NE(named, problems.end()) << c.what << "\n" << report;
    }
}

// What a call survives is a warning: the call starts all the same.
TEST(Check, WhatACallSurvivesIsAWarning) {
    struct Case {
        const char* what;
        std::function<void(GoodDoor&)> change;
        std::string found;
    } cases[] = {
        {"no SCROLL", [](GoodDoor& d) { d.dir.remove("SCROLL"); }, "SCROLL is neither"},
        {"SCROLL not executable",
         [](GoodDoor& d) { chmod((d.dir.path() + "/SCROLL").c_str(), 0644); },
         "SCROLL is in the door directory but may not be run"},
        {"short drop file without DUMMYLOK.DAT", [](GoodDoor& d) { d.drop.resize(31); },
         "DUMMYLOK.DAT"},
        {"a log in a missing directory",
         [](GoodDoor& d) { setenv("SCRAWLIX_LOG", (d.dir.path() + "/no/log").c_str(), 1); },
         "cannot be written"},
        {"a log that is a directory",
         [](GoodDoor& d) { setenv("SCRAWLIX_LOG", d.dir.path().c_str(), 1); }, "it is a directory"},
        {"a broken wiring of the other port",
         [](GoodDoor&) { setenv("SCRAWLIX_COM2", "serial", 1); }, "SCRAWLIX_COM2"},
        {"an unknown character set", [](GoodDoor&) { setenv("SCRAWLIX_CHARSET", "latin1", 1); },
         "SCRAWLIX_CHARSET=latin1"},
    };
    for (const Case& c : cases) {
        GoodDoor door;
        c.change(door);
        const std::vector<Finding> findings = door.check();
        const std::string report = wall_tool::report(findings);
        EXPECT_TRUE(wall_tool::call_would_start(findings)) << c.what << "\n" << report;
        const auto warnings = of_kind(findings, Finding::Warning);
        ASSERT_EQ(warnings.size(), 1u) << c.what << "\n" << report;
        EXPECT_NE(warnings[0]->what.find(c.found), std::string::npos) << c.what << "\n" << report;
    }
}

// A drop file of 40 lines or more says itself whether the BBS locks records (its line 40), as
// the door reads it: DUMMYLOK.DAT is looked for only in a shorter one.
TEST(Check, OnlyADropFileShorterThan40LinesWantsDummylok) {
    for (const auto& [lines, wanted] : {std::pair{39, true}, {40, false}, {52, false}}) {
        GoodDoor door;
        door.drop.resize(size_t(lines));
        const std::vector<Finding> findings = door.check();
        const std::string report = wall_tool::report(findings);
        EXPECT_EQ(report.find("DUMMYLOK.DAT") != std::string::npos, wanted) << lines << "\n"
                                                                            << report;
    }
}

TEST(Check, ArgumentsAndExitStatus) {
    GoodDoor door;
    door.check();
    EXPECT_EQ(wall_tool::run_check({"check", door.dir.path()}), 0);
    EXPECT_EQ(wall_tool::run_check({"check", "--help"}), 0);
    EXPECT_EQ(wall_tool::run_check({"check", "--frobnicate"}), 2);
    EXPECT_EQ(wall_tool::run_check({"check", door.dir.path(), door.dir.path()}), 2);
    EXPECT_EQ(wall_tool::run_check({"check", door.dir.path() + "/DOOR.CNF"}), 2);
    door.dir.remove("DOOR.CNF");
    EXPECT_EQ(wall_tool::run_check({"check", "--", door.dir.path()}), 1);
}

// A DOOR32.SYS in the BBS's own directory, door.sys in the door directory the same file: the
// check names the kind, the package and the socket it hands over; a DOOR32.SYS cut short is the
// door's error 62.
TEST(Check, Door32OfASocketDoor) {
    GoodDoor door;
    door.drop.clear();
    fs::create_directories(door.dir.path() + "/bbs");
    door.dir.write("DOOR.CNF", "bbs\r\nTest BBS\r\n0\r\n");
    const std::string door32 = "2\n7\n115200\nSynchronet 3.20a\n1\nJane Smith\nJ\n5\n45\n1\n3\n";
    door.dir.write("bbs/door32.sys", door32);
    door.dir.write("door.sys", door32);
    std::vector<Finding> findings = door.check();
    const std::string report = wall_tool::report(findings);
    EXPECT_TRUE(wall_tool::call_would_start(findings)) << report;
    EXPECT_NE(report.find("DOOR32.SYS: "), std::string::npos) << report;
    EXPECT_NE(report.find("from Synchronet 3.20a, the caller Jane Smith"), std::string::npos)
        << report;
    EXPECT_NE(report.find("COM1 is socket:7 (a socket)"), std::string::npos) << report;

    door.dir.write("bbs/door32.sys", "2\n7\n115200\n");
    findings = door.check();
    EXPECT_FALSE(wall_tool::call_would_start(findings));
    EXPECT_NE(wall_tool::report(findings).find("error 62"), std::string::npos)
        << wall_tool::report(findings);
}

// DORINFO1.DEF and CHAIN.TXT hand no socket over: with nothing set for COM1, the check reports
// the line the door takes from its own standard input (the check's, here): a socket or a pipe
// is the caller on stdio, as a BBS package starts the door; a file there leaves the serial port.
TEST(Check, AnUnwiredPortOnStandardInput) {
    const std::string dorinfo = "Vertrauen\r\nDigital\r\nMan\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n"
                                "JOHN\r\nSMITH\r\nANYTOWN, CA\r\n1\r\n50\r\n45\r\n-1\r\n";
    const std::string chain =
        "27\nEDITOR\nBob Marx\n\n25\nM\n100\n10/14/91\n80\n25\n255\n0\n0\n1\n0\n"
        "86220\n/bbs/gfiles/\n/bbs/data/\ntoday.log\nbbs.log\n38400\n1\n"
        "Home BBS\nPat Marr\n64000\n0\n0\n0\n0\n0\n8N1\n38400\n1\n";
    int sv[2], ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const int saved = dup(STDIN_FILENO);
    struct Input {
        const char* name;
        int fd; // -1: a regular file
        std::string line;
    } inputs[] = {
        {"socket", sv[1],
         "COM1 is stdio (the door's standard input and output): SCRAWLIX_COM1 is "
         "unset and standard input is a socket or a pipe"},
        {"pipe", ends[0], "COM1 is stdio"},
        {"file", -1, "COM1 is /dev/ttyS0 (a device)"},
    };
    for (const auto& [name, bytes] : {std::pair{"DORINFO1.DEF", dorinfo}, {"CHAIN.TXT", chain}}) {
        for (const Input& in : inputs) {
            GoodDoor door;
            door.drop.clear();
            fs::create_directories(door.dir.path() + "/bbs");
            door.dir.write("DOOR.CNF", "bbs\r\nTest BBS\r\n0\r\n");
            door.dir.write(std::string("bbs/") + name, bytes);
            door.dir.write("door.sys", bytes);
            const std::string file = door.dir.path() + "/input";
            door.dir.write("input", "");
            const int fd = in.fd >= 0 ? in.fd : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
            if (in.fd < 0) ::close(fd);
            const std::vector<Finding> findings = door.check();
            dup2(saved, STDIN_FILENO);
            const std::string report = wall_tool::report(findings);
            EXPECT_NE(report.find(in.line), std::string::npos) << name << " on " << in.name;
            if (in.fd >= 0) {
                EXPECT_TRUE(wall_tool::call_would_start(findings)) << name << report;
            } else {
                // The sysop trying the check by hand learns what the BBS's start would do.
                EXPECT_NE(report.find("takes stdio"), std::string::npos) << name << report;
            }
        }
    }
    ::close(saved);
    for (int fd : {sv[0], sv[1], ends[0], ends[1]}) ::close(fd);
}
