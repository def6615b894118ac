// scrawlix-console --list over a BBS's node directories: twelve headless sessions, each with a
// caller on standard input and output (a pseudo-terminal or a socket, by turns), each found
// below the BBS's directory with its node number, its caller and its minutes left.
#include "headless_door.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int Nodes = 12;

std::string caller_of(int node) {
    char name[32];
    std::snprintf(name, sizeof name, "Caller Of Node %02d", node);
    return name;
}

TEST(List, TwelveNodesWithSessionsRunning) {
    const TempDir bbs_dir;
    const fs::path& bbs = bbs_dir.path();

    // BBS/nodes/nodeNN, as a BBS lays out its node directories; besides the twelve that run,
    // node13 holds a socket that a killed door left, and node14 no door at all.
    std::vector<std::unique_ptr<HeadlessDoor>> doors;
    for (int node = 1; node <= Nodes; ++node) {
        char name[16];
        std::snprintf(name, sizeof name, "node%02d", node);
        const DoorLine line = node % 2 ? DoorLine::StdioPty : DoorLine::StdioSocket;
        auto door = std::make_unique<HeadlessDoor>(line, bbs / "nodes" / name);
        door->set_line("DOOR.SYS", 4, std::to_string(node));
        door->set_line("DOOR.SYS", 10, caller_of(node));
        door->set_line("DOOR.SYS", 19, std::to_string(30 + node));
        doors.push_back(std::move(door));
    }
    fs::create_directories(bbs / "nodes" / "node13");
    fs::create_directories(bbs / "nodes" / "node14");
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (bbs / "nodes" / "node13" / SocketName).string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    for (auto& door : doors) door->start();
    for (int node = 1; node <= Nodes; ++node) {
        ASSERT_TRUE(doors[node - 1]->wait_listening()) << "node " << node;
        ASSERT_TRUE(doors[node - 1]->caller_wait_for("Press [Any Key] To Continue"))
            << "node " << node << "\n"
            << doors[node - 1]->caller_screen_text();
    }

    const Listing l = list_sessions(bbs);
    EXPECT_EQ(l.status, 0) << l.output;
    std::istringstream in(l.output);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "NODE  MINUTES LEFT  CALLER                          DIRECTORY");
    for (int node = 1; node <= Nodes; ++node) {
        ASSERT_TRUE(std::getline(in, line)) << l.output;
        char expected[160];
        std::snprintf(expected, sizeof expected, "%4d  %12d  %-30s  %s", node, 30 + node,
                      caller_of(node).c_str(), doors[node - 1]->dir().c_str());
        EXPECT_EQ(line, expected);
    }
    EXPECT_FALSE(std::getline(in, line)) << l.output;

    // Sessions that end are gone from the list; with none left the list says so.
    for (auto& door : doors) kill(door->pid(), SIGTERM);
    for (auto& door : doors) EXPECT_EQ(door->wait_exit(5s), 128 + SIGTERM);
    const Listing none = list_sessions(bbs);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.output.find("no sessions are running below"), std::string::npos) << none.output;
}

} // namespace
} // namespace e2e
