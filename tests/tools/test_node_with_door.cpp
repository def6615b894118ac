// The telnet node with the real door: twelve and forty telnet callers at once, each through the
// node's prompt and a whole session of the door, each leaving a mark on the one wall the nodes
// share. Every mark arrives whole with its signature, once, none is lost.
#include "node_program.h"
#include "telnet_caller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using node_test::NodeProgram;
using node_test::TelnetCaller;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces line `line` (from 1) of a CR LF file.
void set_line(const fs::path& path, int line, const std::string& text) {
    std::string all = read_file(path), out;
    size_t at = 0;
    for (int n = 1; at <= all.size(); ++n) {
        size_t end = all.find("\r\n", at);
        if (end == std::string::npos) end = all.size();
        out += n == line ? text : all.substr(at, end - at);
        if (end == all.size()) break;
        out += "\r\n";
        at = end + 2;
    }
    std::ofstream(path, std::ios::binary) << out;
}

// What the door sends at its prompts, as a telnet client reads it.
const std::string Pause = "To Continue";
const std::string Question = "Mark Scrawlix?! (Y/N)";
const std::string MarkPrompt = "max. 70 characters";

class NodeWithDoor : public node_test::NodeTreeTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        // The tree's SCROLL trims nothing, so the wall keeps every mark.
        NodeTreeTest::SetUp();
        if (HasFatalFailure()) return;
        // No page prompts: the wall goes out whole, however many marks it has by then.
        set_line(door_dir / "DOOR.SYS", 21, "0");
    }
    std::vector<std::string> args(int callers) const {
        const std::string n = std::to_string(callers);
        return {"--door",
                SCRAWLIX_DOOR,
                "--door-dir",
                door_dir.string(),
                "--nodes",
                nodes_dir.string(),
                "--max-callers",
                n,
                "--max-per-address",
                n,
                "--max-unnamed",
                n};
    }
};

// One caller's whole call: the name, the door's session with a mark, the node's goodbye.
void call(int port, const std::string& name, const std::string& mark, std::string& failure) {
    TelnetCaller caller(port);
    caller.read_until("Your name: ");
    caller.send(name + "\r\n");
    caller.read_until(Pause, 20000);
    caller.send(" ");
    caller.read_until(Pause, 20000); // after the wall
    caller.send(" ");
    caller.read_until(Question, 20000);
    caller.send("Y\r\n");
    caller.read_until(MarkPrompt, 20000);
    caller.send(mark + "\r\n");
    const std::string again = caller.read_until(Pause, 20000); // the wall again, with the mark
    if (again.find(mark + "\r\n-" + name + "\r\n") == std::string::npos)
        failure = name + " did not see the mark on the wall again";
    caller.send(" ");
    const std::string last = caller.read_to_end(20000);
    if (last.find("Returning to Scrawlix Demo BBS.") == std::string::npos ||
        last.find("Back at the Scrawlix telnet node. Goodbye!") == std::string::npos)
        failure = name + " was not taken back: " + last;
}

TEST_P(NodeWithDoor, CallersAtOnceEachLeaveAMark) {
    const std::string wall = read_file(door_dir / "SKRIBO.ASC");
    const int count = GetParam();
    NodeProgram node(args(count));
    std::vector<std::string> failures(static_cast<size_t>(count));
    std::vector<std::thread> calls;
    for (int i = 0; i < count; ++i) {
        calls.emplace_back([&, i] {
            const std::string n = std::to_string(i + 1);
            call(node.port(), "Caller " + n, "Mark number " + n + " from a telnet caller",
                 failures[static_cast<size_t>(i)]);
        });
    }
    for (std::thread& t : calls) t.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");

    // The wall as it was, then twelve marks, each whole with its signature, in some order.
    const std::string after = read_file(door_dir / "SKRIBO.ASC");
    ASSERT_EQ(after.substr(0, wall.size()), wall);
    std::map<std::string, int> marks;
    std::string tail = after.substr(wall.size());
    while (!tail.empty()) {
        const size_t mark_end = tail.find("\r\n");
        const size_t sign_end = tail.find("\r\n", mark_end + 2);
        ASSERT_NE(sign_end, std::string::npos) << "a broken mark: " << tail;
        ++marks[tail.substr(0, sign_end + 2)];
        tail.erase(0, sign_end + 2);
    }
    EXPECT_EQ(marks.size(), static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(marks["Mark number " + n + " from a telnet caller\r\n-Caller " + n + "\r\n"], 1)
            << "caller " << n;
    }
    // Every call was taken back and its node directory removed before the goodbye.
    EXPECT_TRUE(fs::is_empty(nodes_dir));
}

INSTANTIATE_TEST_SUITE_P(Callers, NodeWithDoor, ::testing::Values(12, 40),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::to_string(i.param);
                         });

} // namespace
