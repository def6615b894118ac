// Twelve nodes of one BBS on one wall: real doors, each in a door directory of its own whose
// SKRIBO.ASC is a symbolic link to the shared wall, all driven through the mark path at the
// same time, with the sample SCROLL trimming the wall in place as they go and keeping what it
// takes off in the archive beside the shared wall.
#include "pty_session.h"
#include "wall_sysop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e::wall {
namespace {

namespace fs = std::filesystem;

constexpr int Nodes = 12;

// A wall's lines, each with its CR LF; a last line without one is kept as it is.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        end = end == std::string::npos ? text.size() : end + 2;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// A mark of the full 70 characters that says whose it is, so a torn or mixed one shows.
std::string mark_of(int node) {
    char head[16];
    std::snprintf(head, sizeof head, "node %02d ", node);
    std::string mark = head;
    for (int i = 0; mark.size() < 70; ++i) mark += char('a' + (node + i) % 26);
    return mark;
}

std::string caller_of(int node) {
    char name[32];
    std::snprintf(name, sizeof name, "Caller Of Node %02d", node);
    return name;
}

// Every door waits at a prompt of the same kind, which is given; None when some door is
// still busy.
Prompt common_prompt(std::vector<std::unique_ptr<Sysop>>& sysops) {
    Prompt common = Prompt::None;
    for (size_t i = 0; i < sysops.size(); ++i) {
        const Prompt p = sysops[i]->waiting();
        if (p == Prompt::None) return Prompt::None;
        if (i > 0 && p != common)
            throw std::runtime_error("the doors are at different prompts: node " +
                                     std::to_string(i + 1));
        common = p;
    }
    return common;
}

TEST(ManyNodes, EveryMarkReachesTheLinkedWallWhole) {
    TempDir shared;
    const fs::path wall_path = shared.path() / "SKRIBO.ASC";
    const std::string old_wall = read_file(demo_dir() / "SKRIBO.ASC");
    write_file(wall_path, old_wall);

    std::vector<std::unique_ptr<PtySession>> doors;
    std::vector<std::unique_ptr<Sysop>> sysops;
    for (int node = 1; node <= Nodes; ++node) {
        auto door = std::make_unique<PtySession>();
        fs::remove(door->dir() / "SKRIBO.ASC");
        fs::create_symlink(wall_path, door->dir() / "SKRIBO.ASC");
        add_sample_scroll(door->dir());
        door->set_line("DOOR.SYS", 4, std::to_string(node));
        door->set_line("DOOR.SYS", 10, caller_of(node));
        sysops.push_back(std::make_unique<Sysop>(*door, "y\r", mark_of(node) + "\r"));
        doors.push_back(std::move(door));
    }
    for (auto& door : doors) door->start();

    // In step up to the marks: the banner's pause, the wall's MORE and pause, the question,
    // then the mark, each answered on every node at once when all of them wait there. The
    // marks go out back to back, so the nodes run SCROLL and append at the same moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Prompt step = Prompt::None;
    while (step != Prompt::MarkEntry) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << doors[0]->screen_text();
        for (auto& sysop : sysops) sysop->pump();
        step = common_prompt(sysops);
        if (step == Prompt::None) continue;
        for (auto& sysop : sysops) ASSERT_TRUE(sysop->answer());
    }
    // Then each on its own: the wall again, its MORE and pause, the goodbye.
    for (bool running = true; running && std::chrono::steady_clock::now() < deadline;) {
        running = false;
        for (auto& sysop : sysops) running = sysop->step() || running;
    }
    for (int node = 1; node <= Nodes; ++node) {
        SCOPED_TRACE("node " + std::to_string(node));
        EXPECT_EQ(doors[node - 1]->wait_exit(std::chrono::seconds(5)), 0)
            << doors[node - 1]->screen_text();
        EXPECT_TRUE(fs::is_symlink(doors[node - 1]->dir() / "SKRIBO.ASC"));
        EXPECT_EQ(fs::read_symlink(doors[node - 1]->dir() / "SKRIBO.ASC"), wall_path);
    }

    // The wall: the demo's header, then the newest of its old marks in their order (SCROLL
    // takes the oldest off), then the twelve new pairs in any order, nothing else.
    const std::vector<std::string> old_lines = lines_of(old_wall);
    const std::vector<std::string> lines = lines_of(read_file(wall_path));
    size_t header = 0;
    while (header < old_lines.size() && old_lines[header] != "First!  The paint is still wet.\r\n")
        ++header;
    ASSERT_LT(header, old_lines.size()) << "the demo wall's first mark is not where it was";
    ASSERT_GE(lines.size(), header + 2 * Nodes);
    for (size_t i = 0; i < header; ++i) ASSERT_EQ(lines[i], old_lines[i]) << "header line " << i;
    ASSERT_EQ((lines.size() - header) % 2, 0u) << "a mark without its signature";

    const size_t new_start = lines.size() - 2 * Nodes;
    const size_t kept_old = new_start - header;
    ASSERT_LE(kept_old, old_lines.size() - header);
    for (size_t i = 0; i < kept_old; ++i)
        EXPECT_EQ(lines[header + i], old_lines[old_lines.size() - kept_old + i])
            << "old line " << i;

    // What SCROLL took off is in the one archive beside the shared wall, in its order: the old
    // marks the wall lacks now, and no new one (each node's SCROLL ran before its own mark).
    const std::vector<std::string> archived = lines_of(read_file(shared.path() / "SKRIBO.OLD"));
    const std::vector<std::string> dropped(old_lines.begin() + long(header),
                                           old_lines.end() - long(kept_old));
    EXPECT_EQ(archived, dropped);
    for (int node = 1; node <= Nodes; ++node)
        EXPECT_FALSE(fs::exists(doors[node - 1]->dir() / "SKRIBO.OLD")) << "node " << node;

    std::set<int> found;
    for (size_t at = new_start; at < lines.size(); at += 2) {
        int node = 0;
        ASSERT_EQ(std::sscanf(lines[at].c_str(), "node %d ", &node), 1) << lines[at];
        ASSERT_TRUE(node >= 1 && node <= Nodes) << lines[at];
        EXPECT_EQ(lines[at], mark_of(node) + "\r\n");
        EXPECT_EQ(lines[at + 1], "-" + caller_of(node) + "\r\n");
        EXPECT_TRUE(found.insert(node).second) << "node " << node << " twice";
    }
    EXPECT_EQ(found.size(), size_t(Nodes));
}

} // namespace
} // namespace e2e::wall
