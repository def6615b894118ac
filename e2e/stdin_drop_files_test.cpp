// The real door started as a BBS package on Linux starts a door it writes DORINFO1.DEF or
// CHAIN.TXT for: the caller on the door's standard input and output (a socket pair, or a pair
// of pipes), no SCRAWLIX_COM1 at all. Neither file names a socket, so the door takes its
// standard input and output as the caller's line; the caller leaves a mark and it is on the
// wall.
#include "caller.h"
#include "remote_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace e2e::remote {
namespace {

namespace fs = std::filesystem;

std::string lines(const std::vector<std::string>& each, const std::string& end) {
    std::string text;
    for (const std::string& line : each) text += line + end;
    return text;
}

// DORINFO1.DEF: the BBS, the sysop's first and last name, the port, the line's settings, 0,
// the caller's first and last name, the town, the graphics, the level, the minutes, -1.
std::string dorinfo(const std::string& end) {
    return lines({"Scrawlix Demo BBS", "The", "Sysop", "COM1", "38400 BAUD,N,8,1", "0", "JANE",
                  "DOE", "ANYTOWN, CA", "1", "50", "45", "-1"},
                 end);
}

// CHAIN.TXT: the 31 lines every form has, then the port's rate and the node where the BBS
// writes them; line 21 the connect rate of a remote caller, line 22 the port.
std::string chain(const std::string& end, bool later_lines) {
    std::vector<std::string> each = {"27",
                                     "JANEDOE",
                                     "Jane Doe",
                                     "",
                                     "25",
                                     "F",
                                     "100",
                                     "12/21/26",
                                     "80",
                                     "25",
                                     "50",
                                     "0",
                                     "0",
                                     "1",
                                     "0",
                                     "2700",
                                     "/bbs/gfiles/",
                                     "/bbs/data/",
                                     "today.log",
                                     "bbs.log",
                                     "38400",
                                     "1",
                                     "Scrawlix Demo BBS",
                                     "The Sysop",
                                     "64000",
                                     "0",
                                     "0",
                                     "0",
                                     "0",
                                     "0",
                                     "8N1"};
    if (later_lines) each.insert(each.end(), {"38400", "1"});
    return lines(each, end);
}

struct Package {
    const char* name;
    const char* file;
    std::string bytes;
    std::string signature; // the name the mark is signed with
    Wiring wiring;         // the caller on stdio: a socket pair or a pair of pipes
};

void PrintTo(const Package& p, std::ostream* os) {
    *os << p.name;
}

class StdinDropFileTest : public testing::TestWithParam<Package> {};

TEST_P(StdinDropFileTest, TheCallerOnStandardInputLeavesAMark) {
    const Package& p = GetParam();
    RemoteSession session(p.wiring);
    session.unset_env("SCRAWLIX_COM1");
    const fs::path dir = session.dir();
    fs::remove(dir / "DOOR.SYS");
    fs::create_directories(dir / "bbs");
    std::ofstream(dir / "bbs" / p.file, std::ios::binary) << p.bytes;
    std::ofstream(dir / "door.sys", std::ios::binary) << p.bytes;
    std::ofstream(dir / "DOOR.CNF", std::ios::binary) << "bbs\r\nScrawlix Demo BBS\r\n0\r\n";
    const std::string wall = "The wall\r\n";
    std::ofstream(dir / "SKRIBO.ASC", std::ios::binary) << wall;

    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(ClearScreen))
        << "the session never started: " << session.door_stderr();
    ASSERT_TRUE(caller.expect(Pause)) << session.caller().screen().screen_text();
    caller.say(" ");
    ASSERT_TRUE(caller.expect(wall)) << session.caller().screen().screen_text();
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question)) << session.caller().screen().screen_text();
    caller.say("y\r");
    ASSERT_TRUE(caller.expect(MarkPrompt));
    caller.say("on stdin");
    ASSERT_TRUE(caller.expect("on stdin"));
    caller.say("\r");
    const std::string mark = "on stdin\r\n-" + p.signature + "\r\n";
    ASSERT_TRUE(caller.expect(mark)) << session.caller().screen().screen_text();
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Goodbye));
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_EQ(read_file(dir / "SKRIBO.ASC"), wall + mark);
    EXPECT_EQ(session.door_stderr(), "");
}

const Package Packages[] = {
    {"DorinfoCrLf", "DORINFO1.DEF", dorinfo("\r\n"), "JANE DOE", Wiring::StdioSocket},
    {"DorinfoLfOnPipes", "dorinfo1.def", dorinfo("\n"), "JANE DOE", Wiring::StdioPipes},
    {"Chain31Lines", "CHAIN.TXT", chain("\r\n", false), "Jane Doe", Wiring::StdioSocket},
    {"Chain33LinesLf", "chain.txt", chain("\n", true), "Jane Doe", Wiring::StdioSocket},
};

INSTANTIATE_TEST_SUITE_P(Package, StdinDropFileTest, testing::ValuesIn(Packages),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e::remote
