// The host's log sink as SCRAWLIX_LOG sets it, and what it makes of a line it is handed.
#include "support/harness.h"

#include "hw/host/host_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using hw::host::LogSink;

TEST(LogSink, TheSettingSaysWhere) {
    harness::DoorDir dir;
    EXPECT_EQ(LogSink(nullptr, "scrawlix").where(), LogSink::Where::SystemLog);
    EXPECT_EQ(LogSink("", "scrawlix").where(), LogSink::Where::SystemLog);
    EXPECT_EQ(LogSink("off", "scrawlix").where(), LogSink::Where::Off);
    const LogSink file((dir.path() + "/a.log").c_str(), "scrawlix");
    EXPECT_EQ(file.where(), LogSink::Where::File);
    EXPECT_EQ(file.path(), dir.path() + "/a.log");
    // A relative path is taken from the directory the program starts in.
    const LogSink relative("logs/a.log", "scrawlix");
    ASSERT_FALSE(relative.path().empty());
    EXPECT_EQ(relative.path().front(), '/');
    EXPECT_NE(relative.path().find("/logs/a.log"), std::string::npos);
}

TEST(LogSink, ALineIsAlwaysOneLineOfBoundedLength) {
    harness::DoorDir dir;
    LogSink sink((dir.path() + "/a.log").c_str(), "scrawlix");
    sink.write("one\nline\r\x1b[2J and \x7f");
    sink.write(std::string(LogSink::MaxLine + 100, 'x'));
    const std::string text = dir.read("a.log");
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_NE(first.find(" scrawlix[" + std::to_string(getpid()) + "]: "), std::string::npos);
    EXPECT_EQ(first.substr(first.find("]: ") + 3), "one\\x0Aline\\x0D\\x1B[2J and \\x7F");
    std::string second = text.substr(text.find('\n') + 1);
    second = second.substr(second.find("]: ") + 3);
    EXPECT_EQ(std::count(second.begin(), second.end(), 'x'), long(LogSink::MaxLine));
}

TEST(LogSink, OffWritesNothingAndAFileThatCannotBeHadIsNoFailure) {
    harness::DoorDir dir;
    LogSink("off", "scrawlix").write("nothing");
    LogSink((dir.path() + "/missing/a.log").c_str(), "scrawlix").write("lost");
    EXPECT_FALSE(dir.exists("missing"));
}

// A log file is written only while it is a regular file of the process's own user with one
// link, never through a link: anything else is said once on standard error and the log is off.
TEST(LogSink, WritesOnlyAFileOfItsOwnUserAndFollowsNoLink) {
    harness::DoorDir dir, elsewhere;
    const std::string other = elsewhere.path() + "/other";
    const struct {
        const char* what;
        std::function<void(const std::string& at)> plant;
        const char* says; // nullptr: the file is used
        bool needs_root;
    } cases[] = {
        {"a file of its own", [&](const std::string& at) { std::ofstream(at) << "before\n"; },
         nullptr, false},
        {"a link", [&](const std::string& at) { std::filesystem::create_symlink(other, at); },
         "is a symbolic link", false},
        {"a link to nothing yet",
         [&](const std::string& at) {
             std::filesystem::create_symlink(elsewhere.path() + "/new", at);
         },
         "is a symbolic link", false},
        {"a second hard link of another file",
         [&](const std::string& at) { std::filesystem::create_hard_link(other, at); },
         "has more than one link", false},
        {"a file of another user's",
         [&](const std::string& at) {
             std::ofstream(at) << "before\n";
             ASSERT_EQ(::chown(at.c_str(), 1500, 1500), 0);
         },
         "belongs to uid 1500", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue; // only root gives a file away
        elsewhere.write("other", "another's bytes\n");
        const std::string at = dir.path() + "/doors.log";
        std::filesystem::remove(at);
        c.plant(at);
        LogSink sink(at.c_str(), "scrawlix");
        testing::internal::CaptureStderr();
        sink.write("first");
        sink.write("second");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(elsewhere.read("other"), "another's bytes\n");
        EXPECT_FALSE(elsewhere.exists("new"));
        if (c.says == nullptr) {
            EXPECT_EQ(said, "");
            EXPECT_NE(dir.read("doors.log").find("second"), std::string::npos);
            continue;
        }
        EXPECT_EQ(sink.where(), LogSink::Where::Off);
        // One line, for both lines that were not written.
        EXPECT_EQ(said.rfind("scrawlix: the log file " + at + " " + c.says, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("; the log is off for this run\n"), std::string::npos) << said;
    }
}
