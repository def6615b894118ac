// The host's log sink as SCRAWLIX_LOG sets it, and what it makes of a line it is handed.
#include "support/harness.h"

#include "hw/host/host_log.h"

#include <gtest/gtest.h>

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
