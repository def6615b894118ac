// Drop files in the shapes BBS packages write for a remote caller, whatever the caller's line
// really is: line 1 COM1:, a connect and port rate of 0, 38400, 57600 or 115200 (or a blank and
// an N that read as 0), CR LF or LF alone. Each starts a remote session on a pseudo-terminal
// wired as COM1 and on standard input and output; a line without a rate of its own takes any.
#include "caller.h"
#include "remote_flow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace e2e::remote {
namespace {

struct Shape {
    const char* name;
    const char* line_end;
    const char* connect_rate; // line 2
    const char* port_rate;    // line 5
};

const Shape Shapes[] = {
    {"CrLf38400", "\r\n", "38400", "38400"},    {"LfAlone57600", "\n", "57600", "57600"},
    {"CrLf115200", "\r\n", "115200", "115200"}, {"RateZero", "\r\n", "0", "0"},
    {"LfAloneBlankAndN", "\n", "", " N"},       {"PortLockedY", "\r\n", "38400", "Y"},
};

// The 52 lines a BBS writes for a caller on a telnet or rlogin node.
std::string drop_file(const Shape& shape) {
    const std::vector<std::string> lines = {"COM1:",
                                            shape.connect_rate,
                                            "8",
                                            "1",
                                            shape.port_rate,
                                            "Y",
                                            "N",
                                            "Y",
                                            "Y",
                                            "Remote Rita",
                                            "Telnet, The Net",
                                            "000-000-0000",
                                            "000-000-0000",
                                            "",
                                            "20",
                                            "42",
                                            "12/21/26",
                                            "3600",
                                            "60",
                                            "GR",
                                            "24",
                                            "N",
                                            "",
                                            "",
                                            "12/31/99",
                                            "7",
                                            "Z",
                                            "0",
                                            "0",
                                            "0",
                                            "9999",
                                            "01/01/80",
                                            "/home/bbs",
                                            "/home/bbs/gen",
                                            "The Sysop",
                                            "rita",
                                            "none",
                                            "Y",
                                            "N",
                                            "Y",
                                            "7",
                                            "0",
                                            "12/21/26",
                                            "21:00",
                                            "20:00",
                                            "32768",
                                            "0",
                                            "0",
                                            "0",
                                            "",
                                            "0",
                                            "0"};
    std::string text;
    for (const std::string& line : lines) text += line + shape.line_end;
    return text;
}

struct DropCase {
    const Shape* shape;
    Wiring wiring;
};

void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.shape->name << " on " << wiring_name(c.wiring);
}

std::vector<DropCase> drop_cases() {
    std::vector<DropCase> cases;
    for (const Shape& shape : Shapes)
        for (Wiring wiring : {Wiring::Device, Wiring::StdioPty, Wiring::StdioSocket})
            cases.push_back({&shape, wiring});
    return cases;
}

class DropFileTest : public testing::TestWithParam<DropCase> {};

TEST_P(DropFileTest, StartsARemoteSession) {
    const DropCase& c = GetParam();
    RemoteSession session(c.wiring);
    // DOOR.CNF points at the door directory: the same file is the main flow's own door.sys.
    std::ofstream(session.dir() / "DOOR.SYS", std::ios::binary) << drop_file(*c.shape);
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(ClearScreen)) << "the session never started";
    EXPECT_EQ(session.caller().received().substr(0, ClearScreen.size()), ClearScreen);
    ASSERT_TRUE(decline_to_the_end(caller)) << session.caller().screen().screen_text();
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_TRUE(session.caller().screen().contains("Returning to Scrawlix Demo BBS."));
    if (PtySession* sysop = session.sysop()) {
        EXPECT_TRUE(sysop->screen_contains("Remote Rita")) << sysop->screen_text();
    }
}

INSTANTIATE_TEST_SUITE_P(Line, DropFileTest, testing::ValuesIn(drop_cases()),
                         [](const testing::TestParamInfo<DropCase>& info) {
                             return std::string(info.param.shape->name) + "_" +
                                    wiring_name(info.param.wiring);
                         });

} // namespace
} // namespace e2e::remote
