// Clients that misbehave on a door's console socket: garbage instead of a request, connections
// closed at once or left silent, a console that floods keys and never reads. The session goes
// on as before, for the caller too, and a real console attached afterwards finds it where the
// keys left it.
#include "headless_door.h"
#include "remote_flow.h"
#include "wall_sysop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

int connect_to(const fs::path& dir) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (dir / SocketName).c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the door sent before it closed, read for at most `ms`.
std::string drain(int fd, int ms) {
    std::string got;
    for (int waited = 0; waited < ms; waited += 20) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

class AttachBadInput : public testing::TestWithParam<DoorLine> {};

TEST_P(AttachBadInput, TheSessionGoesOnAndAConsoleFindsItAfterwards) {
    HeadlessDoor door(GetParam());
    door.start();
    ASSERT_TRUE(door.wait_listening());
    std::mt19937 random(10);

    auto junk = [&random](size_t length, bool line_end) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        bytes.erase(std::remove(bytes.begin(), bytes.end(), '\n'), bytes.end());
        return line_end ? bytes + "\n" : bytes;
    };

    // Eight connections that send no request (nothing at all, or a few bytes of garbage with
    // no line end) wait for it at most two seconds; more meanwhile are turned away at once.
    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i) {
        const int fd = connect_to(door.dir());
        ASSERT_GE(fd, 0);
        if (i % 2) {
            const std::string bytes = junk(40, false);
            send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        waiting.push_back(fd);
    }
    for (int i = 0; i < 4; ++i) {
        const int fd = connect_to(door.dir());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(drain(fd, 3000), "BUSY too many consoles are connecting\n");
        close(fd);
    }
    for (int fd : waiting) {
        EXPECT_EQ(drain(fd, 5000), "BAD no request came\n");
        close(fd);
    }
    // Garbage with a line end, or longer than a request can be: told so at once, and closed.
    for (int i = 0; i < 8; ++i) {
        const int fd = connect_to(door.dir());
        ASSERT_GE(fd, 0);
        const std::string bytes = junk(i % 2 ? 4096 : 40, i % 2 == 0);
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        EXPECT_EQ(drain(fd, 1000), "BAD expected ATTACH or QUERY\n") << "client " << i;
        close(fd);
    }
    // Connections closed at once.
    for (int i = 0; i < 50; ++i) {
        const int fd = connect_to(door.dir());
        ASSERT_GE(fd, 0);
        close(fd);
    }

    // A console that floods printable keys (no hot key among them) and never reads: the
    // session takes them as keys, so it goes past the pause and the wall to the question,
    // where the one-letter answer takes the first letter and ignores the rest.
    const int flood = connect_to(door.dir());
    ASSERT_GE(flood, 0);
    ASSERT_EQ(send(flood, "ATTACH\n", 7, MSG_NOSIGNAL), 7);
    fcntl(flood, F_SETFL, fcntl(flood, F_GETFL) | O_NONBLOCK);
    std::string keys(1 << 20, 'c');
    size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until && sent < keys.size()) {
        const ssize_t n = send(flood, keys.data() + sent, keys.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else
            usleep(1000);
    }
    EXPECT_FALSE(door.exited());
    close(flood);

    // A console of the door's user finds the session at the question, the flood's first
    // letter typed, and ends it as a caller who declines would.
    EXPECT_EQ(query(door.dir()), "SESSION 1 60 DEMO CALLER");
    Console console({door.dir().string()});
    ASSERT_TRUE(console.wait_attached()) << console.term().screen_text();
    ASSERT_TRUE(console.term().wait_for_text(wall::Question)) << console.term().screen_text();
    const auto [row, col] = console.term().cursor();
    EXPECT_EQ(console.term().row_text(row).substr(0, 2), "C ") << console.term().screen_text();
    EXPECT_EQ(col, 2);
    console.term().send("\bn\r");
    wall::Sysop driver(console.term(), "n\r");
    EXPECT_EQ(driver.run_to_exit(30s), 0) << console.term().screen_text();
    EXPECT_EQ(door.wait_exit(5s), 0);
    EXPECT_FALSE(fs::exists(door.socket()));
    if (door.has_caller()) {
        // The caller saw the session go on: the flood's letter at the question, the goodbye,
        // and nothing of what the clients sent.
        const std::string got = door.caller_received();
        EXPECT_NE(got.find(remote::Question + "C"), std::string::npos) << got;
        EXPECT_NE(got.find(remote::Goodbye), std::string::npos) << got;
        EXPECT_EQ(got.find("BAD"), std::string::npos);
        EXPECT_EQ(door.door_stderr(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Line, AttachBadInput, testing::ValuesIn(AllDoorLines), DoorLineTestName());

} // namespace
} // namespace e2e
