// The session log on the scripted machine: what a sysop reads there afterwards about a run that
// never started, one that ended in an error, and a whole session with the sysop's keys.
#include "support/harness.h"

#include "hw/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

using harness::DoorRun;
using harness::Outcome;

namespace {

std::string all_lines(const DoorRun& door) {
    std::string s;
    for (const std::string& l : door.machine.log.lines) s += l + "\n";
    return s;
}

// The last line the run wrote: its ending.
std::string last_line(const DoorRun& door) {
    return door.machine.log.lines.empty() ? "" : door.machine.log.lines.back();
}

// What the local sysop types, one answer a second.
void answers(DoorRun& door, const std::vector<std::string>& typed, int64_t from = 1000) {
    for (const std::string& text : typed) {
        door.machine.type_at(from, text);
        from += 1000;
    }
}

} // namespace

// Every way the door can end before or at its first steps, each with the file, the reason in
// plain words and the system's own text where there is one.
TEST(SessionLog, EveryStartupFailureNamesItsFileAndReason) {
    struct Case {
        const char* what;
        std::function<void(DoorRun&)> set_up;
        hw::Ending how;
        std::string expected; // with {dir} for the door directory
    } cases[] = {
        {"no DOOR.CNF", [](DoorRun& d) { d.write_cnf = false; }, hw::Ending::StartupFailure,
         "ended at start-up: cannot read DOOR.CNF in {dir}: No such file or directory"},
        {"DOOR.CNF of two lines", [](DoorRun& d) { d.cnf = ".\r\nTest BBS\r\n"; },
         hw::Ending::ErrorExit,
         "ended: error 62 (input past end of file): the text of DOOR.CNF in {dir} ends before the "
         "line the door reads"},
        {"drop file directory missing", [](DoorRun& d) { d.cnf = "nowhere\r\nTest BBS\r\n0\r\n"; },
         hw::Ending::StartupFailure,
         "ended at start-up: cannot read {dir}/nowhere/DOOR.SYS: a directory on the way is "
         "missing"},
        // A DOS name joined to a Linux directory reads as the Linux path.
        {"drop file directory missing, named as a Linux path",
         [](DoorRun& d) { d.cnf = "/nonexistent-scrawlix/node4\r\nTest BBS\r\n0\r\n"; },
         hw::Ending::StartupFailure,
         "ended at start-up: cannot read /nonexistent-scrawlix/node4/DOOR.SYS: a directory on the "
         "way is missing"},
        {"no DOOR.SYS in its directory",
         [](DoorRun& d) {
             std::filesystem::create_directory(d.dir.path() + "/node1");
             d.cnf = "node1\r\nTest BBS\r\n0\r\n";
         },
         hw::Ending::StartupFailure,
         "ended at start-up: cannot read DOOR.SYS in {dir}/node1: No such file or directory"},
        {"DOOR.SYS of 20 lines", [](DoorRun& d) { d.drop.resize(20); }, hw::Ending::ErrorExit,
         "ended: error 62 (input past end of file): the text of DOOR.SYS in {dir} ends before the "
         "line the door reads"},
        {"no door.sys in the door directory",
         [](DoorRun& d) {
             std::filesystem::create_directory(d.dir.path() + "/node1");
             d.dir.write("node1/DOOR.SYS", harness::join_lines(d.drop));
             d.cnf = "node1\r\nTest BBS\r\n0\r\n";
             d.write_drop = false;
         },
         hw::Ending::ErrorExit,
         "ended: error 53 (file not found): cannot read door.sys in {dir}: No such file or "
         "directory"},
        {"no such port",
         [](DoorRun& d) {
             d.remote(2);
             d.machine.line.ports_present = {0};
         },
         hw::Ending::StartupFailure, "ended at start-up: cannot open the caller's line COM2"},
        {"a rate the port has not",
         [](DoorRun& d) {
             d.remote(1);
             d.drop[4] = "14400";
         },
         hw::Ending::StartupFailure,
         "ended at start-up: the caller's line COM1 takes no rate of 14400 bps"},
        {"the wall is a directory",
         [](DoorRun& d) {
             std::filesystem::create_directory(d.dir.path() + "/SKRIBO.ASC");
             answers(d, {" ", " ", "y\r", "mark\r"});
         },
         hw::Ending::ErrorExit,
         "ended: error 75 (path or file access error): cannot write SKRIBO.ASC in {dir}: Is a "
         "directory"},
        {"the disk is full",
         [](DoorRun& d) {
             d.machine.files.disk_space = 3;
             answers(d, {" ", " ", "y\r", "a mark too long for the disk\r"});
         },
         hw::Ending::ErrorExit,
         "ended: error 61 (disk full): cannot write SKRIBO.ASC in {dir}: No space left on device"},
        {"a failing disk",
         [](DoorRun& d) {
             d.machine.files.fail_writes_after = 0;
             d.machine.files.fail_errno = EIO;
             answers(d, {" ", " ", "y\r", "mark\r"});
         },
         hw::Ending::ErrorExit,
         "ended: error 57 (device input/output error): cannot write SKRIBO.ASC in {dir}: "
         "Input/output error"},
        {"a wall the door may not write",
         [](DoorRun& d) {
             d.machine.files.fail_writes_after = 0;
             d.machine.files.fail_errno = EACCES;
             answers(d, {" ", " ", "y\r", "mark\r"});
         },
         hw::Ending::ErrorExit,
         "ended: error 70 (permission denied): cannot write SKRIBO.ASC in {dir}: Permission "
         "denied"},
        {"no command interpreter",
         [](DoorRun& d) {
             d.machine.shell.action = [](const std::string&, const auto&) {
                 return hw::Shell::Result{5, 0};
             };
             answers(d, {" ", " ", "y\r", "mark\r"});
         },
         hw::Ending::ErrorExit,
         "ended: error 5 (illegal function call): cannot start the command interpreter for \"/C "
         "SCROLL\""},
        {"memory short for the interpreter",
         [](DoorRun& d) {
             d.machine.shell.action = [](const std::string&, const auto&) {
                 return hw::Shell::Result{7, 0};
             };
             answers(d, {" ", " ", "y\r", "mark\r"});
         },
         hw::Ending::ErrorExit,
         "ended: error 7 (out of memory): cannot start the command interpreter for \"/C "
         "SCROLL\""},
    };
    for (const Case& c : cases) {
        DoorRun door;
        c.set_up(door);
        Outcome out = door.run();
        EXPECT_EQ(out.how, c.how) << c.what;
        std::string expected = c.expected;
        if (const size_t at = expected.find("{dir}"); at != std::string::npos)
            expected.replace(at, 5, door.dir.path());
        const std::string line = last_line(door);
        EXPECT_NE(line.find(expected), std::string::npos) << c.what << "\n" << all_lines(door);
        EXPECT_NE(line.find("dir=\"" + door.dir.path() + "\""), std::string::npos) << line;
        // A run that could not do its work: the system log's error priority.
        EXPECT_EQ(door.machine.log.levels.back(), hw::Log::Error) << c.what;
    }
}

TEST(SessionLog, AWholeSessionGivesItsStartAndItsEnd) {
    DoorRun door;
    door.remote();
    answers(door, {" ", " ", "y\r", "Hello, wall!  \r", " "});
    Outcome out = door.run();
    ASSERT_EQ(out.how, hw::Ending::Leave);
    const std::string who = "node=1 dir=\"" + door.dir.path() + "\" caller=\"JOHN Q PUBLIC\": ";
    const std::vector<std::string> expected = {
        who + "started: COM1, 38400 bps, ANSI graphics, 60 minutes granted",
        who + "ended: returned to the BBS; mark stored, 12 characters",
    };
    EXPECT_EQ(door.machine.log.lines, expected) << all_lines(door);
    EXPECT_EQ(door.machine.log.levels, std::vector(2, hw::Log::Info));
    // Nothing the caller typed but the mark's length.
    EXPECT_EQ(all_lines(door).find("Hello"), std::string::npos);
}

// The endings and the sysop's doings, each as the one line the sysop looks for.
TEST(SessionLog, EndingsAndTheSysopsDoings) {
    struct Case {
        const char* what;
        std::function<void(DoorRun&)> set_up;
        std::vector<std::string> expected; // lines the log holds, in this order
    } cases[] = {
        {"declined",
         [](DoorRun& d) {
             answers(d, {" ", " ", "n\r", " "});
         },
         {"ended: returned to the BBS; declined to leave a mark"}},
        {"idle at the question",
         [](DoorRun& d) {
             answers(d, {" ", " "});
         },
         {"ended: idle, no key for 4 minutes"}},
        {"the sysop's F8",
         [](DoorRun& d) {
             answers(d, {" "});
             d.machine.key_at(2000, harness::F8);
         },
         {"ended: sent back to the BBS by the sysop (F8)"}},
        {"time expired",
         [](DoorRun& d) {
             d.remote();
             d.drop[18] = "1";
             for (int t = 1000; t < 200000; t += 30000) d.machine.caller_at(t, " ");
         },
         {"ended: time expired"}},
        {"lost carrier at the question",
         [](DoorRun& d) {
             d.remote();
             for (const auto& [t, text] : {std::pair{1000, " "}, {2000, " "}})
                 d.machine.caller_at(t, text);
             d.machine.carrier_drop_at(3000);
             d.machine.caller_at(3500, "y");
         },
         {"ended: lost carrier at the question"}},
        {"lost carrier after the mark",
         [](DoorRun& d) {
             d.remote();
             d.drop[20] = "0"; // no page prompts: the pause after the wall is the next wait
             const char* keys[] = {" ", " ", "y\r", "mark\r"};
             for (int i = 0; i < 4; ++i) d.machine.caller_at(1000 * (i + 1), keys[i]);
             d.machine.carrier_drop_at(4500);
             d.machine.caller_at(5000, " ");
         },
         {"ended: lost carrier after the mark was stored; mark stored, 4 characters"}},
        {"a chat of 90 seconds",
         [](DoorRun& d) {
             d.machine.key_at(1000, harness::F10);
             d.machine.key_at(91000, harness::Esc);
             answers(d, {" ", "n\r", " "}, 92000);
         },
         {"the sysop's chat began", "the sysop's chat ended after 90 seconds (2 minutes)",
          "ended: returned to the BBS; declined to leave a mark"}},
        {"a shell of 30 seconds",
         [](DoorRun& d) {
             d.machine.shell.action = [&d](const std::string& tail, const auto&) {
                 if (tail.empty()) d.machine.advance_to(d.machine.now_ms() + 30000);
                 return hw::Shell::Result{0, 0};
             };
             d.machine.key_at(1000, harness::F5);
             answers(d, {" ", "n\r", " "}, 32000);
         },
         {"the sysop's shell began", "the sysop's shell ended after 30 seconds (0 minutes)"}},
        {"SCROLL not found",
         [](DoorRun& d) {
             d.machine.shell.action = [](const std::string&, const auto&) {
                 return hw::Shell::Result{0, 127};
             };
             answers(d, {" ", " ", "y\r", "mark\r", " "});
         },
         {"SCROLL failed: exit status 127 (the interpreter found no SCROLL)",
          "ended: returned to the BBS; mark stored, 4 characters"}},
        {"SCROLL killed",
         [](DoorRun& d) {
             d.machine.shell.action = [](const std::string&, const auto&) {
                 return hw::Shell::Result{0, 128 + 9};
             };
             answers(d, {" ", " ", "y\r", "mark\r", " "});
         },
         {"SCROLL failed: exit status 137 (ended by signal 9)"}},
    };
    for (const Case& c : cases) {
        DoorRun door;
        c.set_up(door);
        door.run();
        const std::string lines = all_lines(door);
        size_t at = 0;
        for (const std::string& e : c.expected) {
            const size_t found = lines.find(": " + e + "\n", at);
            EXPECT_NE(found, std::string::npos) << c.what << ": " << e << "\n" << lines;
            if (found != std::string::npos) at = found;
        }
        // None of them is an error; SCROLL's failure is a warning.
        const auto& log = door.machine.log;
        for (size_t i = 0; i < log.lines.size(); ++i)
            EXPECT_EQ(log.levels[i], log.lines[i].find("SCROLL failed") != std::string::npos
                                         ? hw::Log::Warning
                                         : hw::Log::Info)
                << c.what << ": " << log.lines[i];
    }
}

// Outside bytes reach the log visible: a caller's name with an escape sequence and a glyph of
// code page 437, a door directory with a line end in its name.
TEST(SessionLog, OutsideBytesAreMadeVisible) {
    DoorRun door;
    door.drop[9] = "JOHN\x1b[2J \"Q\" \x8e\x7f";
    answers(door, {" ", " ", "n\r", " "});
    door.run();
    ASSERT_FALSE(door.machine.log.lines.empty());
    EXPECT_NE(door.machine.log.lines[0].find("caller=\"JOHN\\x1B[2J \\\"Q\\\" \xc3\x84\\x7F\""),
              std::string::npos)
        << door.machine.log.lines[0];

    EXPECT_EQ(hw::log_visible("a\nb\rc\x9b"), "a\\x0Ab\\x0Dc\\x9B");
    EXPECT_EQ(hw::log_visible("\xc2\x9b C1 \xc3\xa4 ok \xed\xa0\x80 surrogate"),
              "\\xC2\\x9B C1 \xc3\xa4 ok \\xED\\xA0\\x80 surrogate");
    // A character that ends the text is whole; one cut short there is not.
    EXPECT_EQ(hw::log_visible("J\xc3\xbcrgen \xe2\x96\x88"), "J\xc3\xbcrgen \xe2\x96\x88");
    EXPECT_EQ(hw::log_visible("J\xc3\xbcrgen \xe2\x96"), "J\xc3\xbcrgen \\xE2\\x96");
    EXPECT_EQ(hw::log_visible("say \"\\\"", true), "say \\\"\\\\\\\"");
    // A format character (here a right-to-left override) would turn the rest of the line.
    EXPECT_EQ(hw::log_visible("node\u202etxt.exe \u2066x\u2069"),
              "node\\xE2\\x80\\xAEtxt.exe \\xE2\\x81\\xA6x\\xE2\\x81\\xA9");
}
