// What a caller on a socket can do wrong: telnet input meant to break a parser (a flood of
// commands, a subnegotiation that never ends, an IAC at the end of a read, a megabyte of 255s)
// and a caller who stops reading while the wall goes out. The session goes on as if nothing
// had come but the keys, the door waits for a caller who reads nothing without using a core,
// and a socket that is no line ends start-up as a missing port does.
#include "caller.h"
#include "remote_flow.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace e2e::remote {
namespace {

const std::string IAC(1, '\xff');
constexpr char SB = '\xfa', SE = '\xf0';

// Every command of three bytes for every option, and every command of two, over and over.
std::string command_flood(size_t size) {
    std::string one_round;
    for (int option = 0; option < 256; ++option)
        for (char verb : {'\xfb', '\xfc', '\xfd', '\xfe'})
            one_round += IAC + verb + static_cast<char>(option);
    for (int command = 0xf1; command <= 0xf9; ++command)
        one_round += IAC + static_cast<char>(command);
    std::string flood;
    while (flood.size() < size) flood += one_round;
    return flood;
}

struct BadInput {
    const char* name;
    // Sends the bad input and then the keys of the mark; gives the mark the wall must get.
    std::function<std::string(Caller&)> send;
};

const BadInput BadInputs[] = {
    {"AFloodOfCommands",
     [](Caller& c) {
         c.send_raw(command_flood(1 << 20));
         c.send("still here\r");
         return std::string("still here");
     }},
    {"ASubnegotiationThatNeverEnds",
     [](Caller& c) {
         // Four megabytes of a terminal type, doubled IACs and all, before its end.
         std::string endless = IAC + SB + '\x18';
         const std::string chunk = std::string(4093, 'x') + IAC + IAC + "y";
         while (endless.size() < (4u << 20)) endless += chunk;
         c.send_raw(endless);
         c.send_raw(IAC + SE);
         c.send("after it\r");
         return std::string("after it");
     }},
    {"AnIacAtTheEndOfARead",
     [](Caller& c) {
         for (const std::string& read :
              {"ab" + IAC, IAC + "c" + IAC, std::string("\xfd\x18") + "d", IAC,
               std::string("\xf1") + "e" + IAC + SB, "\x1f" + IAC, SE + std::string("f\r")}) {
             c.send_raw(read);
             std::this_thread::sleep_for(50ms);
         }
         return std::string("abcdef");
     }},
    {"AMegabyteOf255s",
     [](Caller& c) {
         c.send(std::string(1 << 20, '\xff'));
         c.send("ok\r");
         return std::string("ok");
     }},
};

class BadTelnetInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadTelnetInputTest, OnlyTheKeysReachTheDoor) {
    RemoteSession session(Wiring::Telnet);
    session.set_line("DOOR.SYS", 21, "0");
    const std::string wall = read_file(session.dir() / "SKRIBO.ASC");
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question));
    caller.say("Y\r");
    ASSERT_TRUE(caller.expect(MarkPrompt));
    const std::string mark = GetParam().send(session.caller());
    ASSERT_TRUE(caller.expect(mark + "\r\n", 30s)) << session.caller().screen().screen_text();
    ASSERT_TRUE(caller.expect(Pause, 30s));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Goodbye));
    EXPECT_EQ(session.wait_exit(10s), 0);
    EXPECT_EQ(read_file(session.dir() / "SKRIBO.ASC"), wall + mark + "\r\n-DEMO CALLER\r\n");

    // The answers are whole commands, and no request off the door's table is refused twice.
    const std::string& answers = session.caller().commands();
    std::map<std::string, int> refusals;
    for (size_t at = 0; at < answers.size(); at += 3) {
        ASSERT_EQ(answers[at], '\xff');
        const auto option = static_cast<unsigned char>(answers[at + 2]);
        if (option != 0 && option != 1 && option != 3 && option != 24 && option != 31)
            ++refusals[answers.substr(at, 3)];
    }
    for (const auto& [refusal, times] : refusals) EXPECT_EQ(times, 1);
}

INSTANTIATE_TEST_SUITE_P(Telnet, BadTelnetInputTest, testing::ValuesIn(BadInputs),
                         [](const testing::TestParamInfo<BadInput>& info) {
                             return info.param.name;
                         });

// ---- A caller who reads nothing ----

// Nanoseconds the process's threads have spent on a processor.
int64_t cpu_ns(pid_t pid) {
    int64_t total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream stat(task.path() / "schedstat");
        int64_t ns = 0;
        if (stat >> ns) total += ns;
    }
    return total;
}

class HeldCallerTest : public testing::TestWithParam<Wiring> {};

TEST_P(HeldCallerTest, TheDoorWaitsWithoutSpinningAndGoesOnWhole) {
    RemoteSession session(GetParam());
    session.set_line("DOOR.SYS", 21, "0");
    // Far more than the sockets and the kernel hold between them.
    const std::string wall = harness::ansi_wall(8 << 20);
    std::ofstream(session.dir() / "SKRIBO.ASC", std::ios::binary) << wall;
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(Pause));
    session.caller().hold(true);
    caller.say(" ");
    std::this_thread::sleep_for(1s); // until the sockets are full and the door's send waits
    const int64_t before = cpu_ns(session.pid());
    std::this_thread::sleep_for(2s);
    const int64_t used = cpu_ns(session.pid()) - before;
    EXPECT_FALSE(session.exited());
    // A door that spun would use most of the two seconds; the waits take a few milliseconds.
    EXPECT_LT(used, 200'000'000) << used / 1000000 << " ms on a processor in 2 s";
    session.caller().hold(false);
    ASSERT_TRUE(caller.expect(wall, 30s)) << "the wall arrived whole and in order";
    ASSERT_TRUE(caller.expect(Pause));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question));
    caller.say("N\r");
    ASSERT_TRUE(caller.expect(Later + Pause, 30s));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Goodbye));
    EXPECT_EQ(session.wait_exit(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Line, HeldCallerTest,
                         testing::Values(Wiring::Telnet, Wiring::Socket, Wiring::TelnetStdio),
                         WiringTestName());

// ---- Sockets that are no line ----

struct NoLine {
    const char* name;
    std::function<void(PtySession&)> wire; // sets SCRAWLIX_COM1 and whatever it names
};

int free_port() {
    int port = 0;
    {
        // A port that was free a moment ago; nobody listens there now.
        Caller gone(Wiring::Tcp);
        const std::string com1 = gone.com1();
        port = std::stoi(com1.substr(com1.rfind(':') + 1));
    }
    return port;
}

const NoLine NoLines[] = {
    {"ADescriptorThatIsNotOpen", [](PtySession& d) { d.set_env("SCRAWLIX_COM1", "telnet:200"); }},
    {"APipe",
     [](PtySession& d) {
         int ends[2];
         if (pipe2(ends, O_CLOEXEC) != 0) return;
         d.pass_descriptor(ends[0], 3);
         d.set_env("SCRAWLIX_COM1", "socket:3");
     }},
    {"ARefusedConnection",
     [](PtySession& d) {
         d.set_env("SCRAWLIX_COM1", "tcp:127.0.0.1:" + std::to_string(free_port()));
     }},
    {"AHostName", [](PtySession& d) { d.set_env("SCRAWLIX_COM1", "tcp:bbs.example.org:23"); }},
};

class NoLineTest : public testing::TestWithParam<NoLine> {};

TEST_P(NoLineTest, StartUpEndsWithTheMissingPortsMessage) {
    PtySession door;
    door.set_line("DOOR.SYS", 1, "COM1:");
    GetParam().wire(door);
    door.start();
    ASSERT_TRUE(door.wait_for_text("Could Not Initialize Communications Port"))
        << door.screen_text();
    EXPECT_EQ(door.wait_exit(15s), 0) << door.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Socket, NoLineTest, testing::ValuesIn(NoLines),
                         [](const testing::TestParamInfo<NoLine>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace e2e::remote
