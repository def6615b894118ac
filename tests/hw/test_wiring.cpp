// Which Linux line stands for COM1 and COM2: the wiring settings as a sysop writes them.
#include "hw/host/wiring.h"

#include <gtest/gtest.h>

namespace {

using hw::host::parse_wiring;
using Kind = hw::host::PortWiring::Kind;

TEST(Wiring, UnsetPortsAreThePcsSerialPorts) {
    EXPECT_EQ(parse_wiring(0, nullptr).path, "/dev/ttyS0");
    EXPECT_EQ(parse_wiring(1, "").path, "/dev/ttyS1");
    EXPECT_EQ(parse_wiring(0, nullptr).kind, Kind::Device);
    // There is no third port to default to.
    EXPECT_EQ(parse_wiring(2, nullptr).kind, Kind::Invalid);
}

TEST(Wiring, EachFormOfTheSetting) {
    struct Case {
        const char* text;
        Kind kind;
        std::string path;
        int fd;
        std::string host;
        int port;
        bool stdio;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", Kind::Device, "/dev/ttyUSB0", -1, "", 0, false},
        {"/dev/pts/7", Kind::Device, "/dev/pts/7", -1, "", 0, false},
        {"stdio", Kind::Stdio, "", -1, "", 0, true},
        {"telnet:5", Kind::Telnet, "", 5, "", 0, false},
        {"telnet:0", Kind::Telnet, "", 0, "", 0, true},
        {"socket:2", Kind::Socket, "", 2, "", 0, true},
        {"socket:17", Kind::Socket, "", 17, "", 0, false},
        {"tcp:127.0.0.1:2323", Kind::Tcp, "", -1, "127.0.0.1", 2323, false},
        {"tcp:localhost:1", Kind::Tcp, "", -1, "localhost", 1, false},
        {"tcp:::1:65535", Kind::Tcp, "", -1, "::1", 65535, false},
    };
    for (const Case& c : cases) {
        const hw::host::PortWiring w = parse_wiring(0, c.text);
        EXPECT_EQ(w.kind, c.kind) << c.text;
        EXPECT_EQ(w.path, c.path) << c.text;
        EXPECT_EQ(w.fd, c.fd) << c.text;
        EXPECT_EQ(w.host, c.host) << c.text;
        EXPECT_EQ(w.tcp_port, c.port) << c.text;
        EXPECT_EQ(w.uses_stdio(), c.stdio) << c.text;
        EXPECT_EQ(w.text, c.text);
    }
}

TEST(Wiring, SettingsTheDoorCannotReadLeaveThePortMissing) {
    for (const char* text :
         {"STDIO", "ttyS0", "telnet:", "telnet:x", "telnet:-1", "socket:3a", "tcp:", "tcp:host",
          "tcp:host:0", "tcp:host:65536", "tcp::80", "tcp:host:80x", "telnet:99999999999"})
        EXPECT_EQ(parse_wiring(0, text).kind, Kind::Invalid) << text;
}

} // namespace
