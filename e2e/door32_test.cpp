// The real door started by a DOOR32.SYS with no SCRAWLIX_COM1: the socket on its line 2 is the
// caller's line, raw or telnet as the package on line 4 hands it (Synchronet's passthru has the
// telnet undone, Mystic's is the caller's own telnet connection), and a wall's bytes 255 reach
// the caller once each.
#include "caller.h"
#include "remote_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace e2e::remote {
namespace {

namespace fs = std::filesystem;

struct Package {
    const char* name;
    Wiring wiring;     // the socket the BBS hands over: a raw pair or a telnet connection
    const char* line4; // the package as its DOOR32.SYS names itself
    const char* line_end;
};

class Door32Test : public testing::TestWithParam<Package> {};

TEST_P(Door32Test, TheSocketItNamesIsTheCallersLine) {
    const Package& p = GetParam();
    RemoteSession session(p.wiring);
    // Nothing wired by the sysop: the drop file says where the caller is.
    session.set_env("SCRAWLIX_COM1", "");
    const fs::path dir = session.dir();
    fs::remove(dir / "DOOR.SYS");
    fs::create_directories(dir / "bbs");
    const std::string end = p.line_end;
    const std::string handle = p.wiring == Wiring::StdioPty ? "1" : "3";
    const std::string door32 = "2" + end + handle + end + "115200" + end + p.line4 + end + "12" +
                               end + "Demo Caller" + end + "demo" + end + "20" + end + "30" + end +
                               "1" + end + "1" + end;
    std::ofstream(dir / "bbs" / "door32.sys", std::ios::binary) << door32;
    std::ofstream(dir / "door.sys", std::ios::binary) << door32;
    std::ofstream(dir / "DOOR.CNF", std::ios::binary) << "bbs\r\nScrawlix Demo BBS\r\n0\r\n";
    const std::string wall = "A\xff"
                             "B\r\n\xff\xff\r\n";
    std::ofstream(dir / "SKRIBO.ASC", std::ios::binary) << wall;

    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(Pause)) << session.caller().screen().screen_text();
    caller.say(" ");
    ASSERT_TRUE(caller.expect(wall)) << "the wall, byte for byte";
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question));
    caller.say("y\r");
    ASSERT_TRUE(caller.expect(MarkPrompt));
    caller.say("hello");
    ASSERT_TRUE(caller.expect("hello"));
    caller.say("\r");
    // The signature is the name of DOOR32.SYS line 6, from door.sys in the door directory.
    ASSERT_TRUE(caller.expect("hello\r\n-Demo Caller\r\n"));
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Goodbye));
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_EQ(read_file(dir / "SKRIBO.ASC"), wall + "hello\r\n-Demo Caller\r\n");
}

const Package Packages[] = {
    {"Synchronet", Wiring::Socket, "Synchronet 3.20a", "\n"},
    {"Mystic", Wiring::Telnet, "Mystic BBS v1.12 A48", "\r\n"},
    {"Magicka", Wiring::Telnet, "Magicka BBS", "\n"},
    // The caller on the door's standard input and output, the handle written as 1.
    {"MysticOnStdio", Wiring::StdioPty, "Mystic BBS v1.12 A48", "\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Package, Door32Test, testing::ValuesIn(Packages),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e::remote
