// A telnet caller who turns options off and on as fast as it can send while it reads nothing:
// the door owes it answers it cannot send. The door's memory stays where a quiet session's is,
// it spends no processor on the caller meanwhile (TCP holds the caller back), and once the
// caller reads again the session goes on to its end.
#include "caller.h"
#include "remote_flow.h"

#include "support/ansi_wall.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace e2e::remote {
namespace {

const std::string IAC(1, '\xff');

// Kilobytes of a process's memory at its peak so far (VmHWM).
long peak_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    long kb = -1;
    while (status >> word)
        if (word == "VmHWM:" && status >> kb) break;
    return kb;
}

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

// Echo and go-ahead turned off and on, terminal type and window size withdrawn and offered.
const std::string Round = IAC + "\xfe\x01" + IAC + "\xfd\x01" + IAC + "\xfe\x03" + IAC +
                          "\xfd\x03" + IAC + "\xfc\x18" + IAC + "\xfb\x18" + IAC + "\xfc\x1f" +
                          IAC + "\xfb\x1f";

TEST(NegotiationStorm, ACallerWhoNeverReadsGrowsNothingAndReadsOnToTheEnd) {
    RemoteSession session(Wiring::Telnet);
    session.set_line("DOOR.SYS", 21, "0");
    // More than the sockets hold, so the door's output waits on the caller throughout.
    const std::string wall = harness::ansi_wall(8 << 20);
    std::ofstream(session.dir() / "SKRIBO.ASC", std::ios::binary) << wall;
    Dialogue caller(session);
    session.start();
    ASSERT_TRUE(caller.expect(Pause));
    session.caller().hold(true);
    caller.say(" ");
    std::this_thread::sleep_for(1s); // the sockets fill and the door's send waits
    const long quiet = peak_kb(session.pid());

    // Four seconds of the storm, round after round, cut nowhere.
    std::string storm;
    while (storm.size() < (64 << 10)) storm += Round;
    const int fd = session.caller().fd();
    size_t sent = 0;
    const auto began = std::chrono::steady_clock::now();
    int64_t cpu_from = -1;
    while (std::chrono::steady_clock::now() - began < 4s) {
        if (cpu_from < 0 && std::chrono::steady_clock::now() - began >= 2s)
            cpu_from = cpu_ns(session.pid());
        const size_t at = sent % storm.size();
        const ssize_t n =
            ::send(fd, storm.data() + at, storm.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else
            std::this_thread::sleep_for(1ms);
    }
    const int64_t cpu_used = cpu_ns(session.pid()) - cpu_from;
    const long stormy = peak_kb(session.pid());
    EXPECT_FALSE(session.exited());
    EXPECT_LT(stormy - quiet, 4096) << "peak " << quiet << " kB quiet, " << stormy
                                    << " kB after the storm of " << sent << " bytes";
    // Held back by TCP, the caller costs the door nothing; a door that read on would spend
    // most of the two seconds.
    EXPECT_LT(cpu_used, 300'000'000) << cpu_used / 1000000 << " ms on a processor in 2 s";

    // The caller reads again, ends its round and goes on as a caller does.
    session.caller().hold(false);
    std::string rest = Round.substr(sent % Round.size() == 0 ? Round.size() : sent % Round.size());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!rest.empty() && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) rest.erase(0, static_cast<size_t>(n));
        session.pump_for(5ms);
    }
    ASSERT_TRUE(rest.empty());
    ASSERT_TRUE(caller.expect(wall, 60s)) << "the wall arrived whole and in order";
    ASSERT_TRUE(caller.expect(Pause, 30s));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Question, 30s));
    caller.say("N\r");
    ASSERT_TRUE(caller.expect(Later + Pause, 30s));
    caller.say(" ");
    ASSERT_TRUE(caller.expect(Goodbye));
    EXPECT_EQ(session.wait_exit(10s), 0);
    // What the door answered are whole commands.
    EXPECT_EQ(session.caller().commands().size() % 3, 0u);
}

} // namespace
} // namespace e2e::remote
