// Which Linux line stands for COM1 and COM2: the wiring settings as a sysop writes them.
#include "hw/host/line/wiring.h"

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

// The socket a DOOR32.SYS hands over is the line where the sysop set nothing for the port, or
// door32; any setting of the sysop's own wins.
TEST(Wiring, HandedSocketUnlessTheSysopWiredThePort) {
    struct Case {
        const char* setting;
        bool telnet;
        Kind kind;
        int fd;
        std::string text;
    };
    const Case cases[] = {
        {nullptr, true, Kind::Telnet, 9, "telnet:9"},
        {"", false, Kind::Socket, 9, "socket:9"},
        {"door32", true, Kind::Telnet, 9, "telnet:9"},
        {"door32", false, Kind::Socket, 9, "socket:9"},
        {"telnet:4", false, Kind::Telnet, 4, "telnet:4"},
        {"socket:4", true, Kind::Socket, 4, "socket:4"},
        {"/dev/ttyS0", true, Kind::Device, -1, "/dev/ttyS0"},
        {"stdio", true, Kind::Stdio, -1, "stdio"},
        {"nonsense", true, Kind::Invalid, -1, "nonsense"},
    };
    for (const Case& c : cases) {
        const std::string shown = c.setting ? c.setting : "(unset)";
        const hw::host::PortWiring w = hw::host::handed_wiring(
            parse_wiring(0, c.setting), 9, c.telnet, hw::host::DescriptorKind::Socket);
        EXPECT_EQ(w.kind, c.kind) << shown;
        EXPECT_EQ(w.fd, c.fd) << shown;
        EXPECT_EQ(w.text, c.text) << shown;
    }
    // A handle of 0 to 2 that is no socket: the package put the caller on standard input and
    // output; one that is a socket is that socket.
    using hw::host::DescriptorKind;
    for (const DescriptorKind k : {DescriptorKind::Pipe, DescriptorKind::Terminal,
                                   DescriptorKind::Other, DescriptorKind::Closed})
        EXPECT_EQ(hw::host::handed_wiring(parse_wiring(0, nullptr), 1, true, k).kind, Kind::Stdio);
    EXPECT_EQ(
        hw::host::handed_wiring(parse_wiring(0, nullptr), 1, true, DescriptorKind::Socket).text,
        "telnet:1");
    EXPECT_EQ(hw::host::handed_wiring(parse_wiring(0, nullptr), 3, true, DescriptorKind::Pipe).text,
              "telnet:3");
    // door32 with nothing handed over: no line.
    EXPECT_EQ(parse_wiring(0, "door32").kind, Kind::Door32);
}

} // namespace
