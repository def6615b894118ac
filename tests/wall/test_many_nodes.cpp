// Many nodes of one BBS append to one wall at the same moment: each node a process of its own
// in its own door directory, where SKRIBO.ASC is a link to the shared wall. Every mark must
// arrive whole, with its signature line right after it, and none may be lost; the sample
// SCROLL, run by the nodes in between, must drop only the oldest marks and keep each of them
// in its archive.
#include "support/harness.h"

#include "tools/scroll/wall_trim.h"
#include "wall/append.h"

#include "hw/host/host_files.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int Nodes = 24;
constexpr int MarksPerNode = 25;
const std::string Header = "\x1b[0;1;36m THE SHARED WALL\r\n";

// 70 characters, so a mark torn by another node's write would show.
std::string mark_of(int node, int n) {
    char head[32];
    std::snprintf(head, sizeof head, "Node %02d mark %03d ", node, n);
    return head + std::string(70 - 17, char('A' + node));
}

std::string caller_of(int node) {
    return "Caller " + std::to_string(node) + ", of node " + std::to_string(node);
}

// The door directories of the BBS, each with its link to the shared wall.
class Bbs {
public:
    explicit Bbs(const std::string& wall) {
        fs::create_directories(dir.path() + "/shared");
        dir.write("shared/SKRIBO.ASC", wall);
        for (int node = 0; node < Nodes; ++node) {
            fs::create_directories(node_dir(node));
            fs::create_symlink("../shared/SKRIBO.ASC", node_dir(node) + "/SKRIBO.ASC");
        }
    }
    std::string node_dir(int node) const { return dir.path() + "/node" + std::to_string(node); }
    std::string wall() const { return dir.read("shared/SKRIBO.ASC"); }
    std::string archive() const { return dir.read("shared/SKRIBO.OLD"); }
    bool archive_beside_a_node() const {
        for (int node = 0; node < Nodes; ++node)
            if (fs::exists(node_dir(node) + "/SKRIBO.OLD")) return true;
        return false;
    }

    // Starts every node at once and waits for all of them. Each runs `work` in its own door
    // directory on the host's files and ends with 0, or with the door's error number.
    // Gives the exit statuses.
    std::vector<int> run_nodes(void (*work)(int node)) const {
        int gate[2];
        if (::pipe(gate) != 0) return {};
        std::vector<pid_t> pids;
        for (int node = 0; node < Nodes; ++node) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(gate[1]);
                char byte;
                (void)!::read(gate[0], &byte, 1); // returns when the parent closes the gate
                int status = 0;
                try {
                    fs::current_path(node_dir(node));
                    hw::HostFileSystem files;
                    hw::Machine m;
                    m.files = &files;
                    hw::install(m);
                    work(node);
                } catch (const hw::DosError& e) {
                    status = e.number;
                } catch (...) {
                    status = 99;
                }
                ::_exit(status); // no destructors: the folder belongs to the parent
            }
            pids.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        std::vector<int> statuses;
        for (pid_t pid : pids) {
            int st = 0;
            if (pid < 0 || ::waitpid(pid, &st, 0) != pid)
                statuses.push_back(-1);
            else
                statuses.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        }
        return statuses;
    }

private:
    harness::DoorDir dir;
};

// The wall's lines after the header, each without its CR LF; the header must be untouched and
// the wall must end with a line end. An archive has no header.
std::vector<std::string> lines_after_header(const std::string& wall,
                                            const std::string& header = Header) {
    std::vector<std::string> lines;
    if (wall.size() < header.size() + 2) {
        ADD_FAILURE() << "no marks at all";
        return lines;
    }
    EXPECT_EQ(wall.substr(0, header.size()), header);
    EXPECT_EQ(wall.substr(wall.size() - 2), "\r\n");
    size_t at = header.size();
    while (at < wall.size()) {
        const size_t end = wall.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(wall.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// For each node, the numbers of its marks in the order they stand on the wall; every mark
// must be whole and signed by its own node.
std::map<int, std::vector<int>> marks_by_node(const std::vector<std::string>& lines) {
    std::map<int, std::vector<int>> found;
    EXPECT_EQ(lines.size() % 2, 0u);
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        int node = -1, n = -1;
        if (std::sscanf(lines[i].c_str(), "Node %d mark %d", &node, &n) != 2 ||
            lines[i] != mark_of(node, n) || lines[i + 1] != "-" + caller_of(node)) {
            ADD_FAILURE() << "torn mark at line " << i << ": " << lines[i] << " / " << lines[i + 1];
            continue;
        }
        found[node].push_back(n);
    }
    return found;
}

void append_all(int node) {
    for (int n = 0; n < MarksPerNode; ++n)
        wall::append_mark("SKRIBO.ASC", mark_of(node, n), caller_of(node));
}

TEST(ManyNodes, EveryMarkArrivesWholeAndSigned) {
    // The wall ends in Ctrl-Z padding, which the first append to come cuts off.
    Bbs bbs(Header + "\x1a\x1a\x1a");
    const std::vector<int> statuses = bbs.run_nodes(append_all);
    EXPECT_EQ(statuses, std::vector<int>(Nodes, 0));

    const std::vector<std::string> lines = lines_after_header(bbs.wall());
    EXPECT_EQ(lines.size(), size_t(2 * Nodes * MarksPerNode));
    const std::map<int, std::vector<int>> found = marks_by_node(lines);
    std::vector<int> all(MarksPerNode);
    for (int n = 0; n < MarksPerNode; ++n) all[size_t(n)] = n;
    for (int node = 0; node < Nodes; ++node) {
        const auto it = found.find(node);
        EXPECT_TRUE(it != found.end() && it->second == all) << "node " << node;
    }
}

constexpr int64_t Kept = 30;

// Every fifth mark the node runs SCROLL before it appends, as the door does.
void scroll_and_append(int node) {
    for (int n = 0; n < MarksPerNode; ++n) {
        if (n % 5 == 0) scroll::trim_wall("SKRIBO.ASC", Kept);
        wall::append_mark("SKRIBO.ASC", mark_of(node, n), caller_of(node));
    }
}

TEST(ManyNodes, ScrollBetweenTheAppendsDropsOnlyTheOldestMarks) {
    Bbs bbs(Header);
    const std::vector<int> statuses = bbs.run_nodes(scroll_and_append);
    EXPECT_EQ(statuses, std::vector<int>(Nodes, 0));

    // SCROLL drops the oldest marks of the wall, so what is left of a node's marks is the
    // newest of them, up to its last: a gap, or a node's last mark missing while older ones
    // stay, would be a mark lost.
    const std::vector<std::string> lines = lines_after_header(bbs.wall());
    const std::map<int, std::vector<int>> found = marks_by_node(lines);
    EXPECT_FALSE(found.empty());
    for (const auto& [node, numbers] : found) {
        std::vector<int> newest;
        for (int n = MarksPerNode - int(numbers.size()); n < MarksPerNode; ++n) newest.push_back(n);
        EXPECT_EQ(numbers, newest) << "node " << node;
    }
    // The last SCROLL left at most Kept marks; after it, each node appended at most five more.
    EXPECT_LE(lines.size() / 2, size_t(Kept + 5 * Nodes));

    // What SCROLL took off is in the one archive beside the shared wall: with the wall, every
    // mark of every node once, each node's in the order it made them.
    EXPECT_FALSE(bbs.archive_beside_a_node());
    std::vector<std::string> all = lines_after_header(bbs.archive(), "");
    all.insert(all.end(), lines.begin(), lines.end());
    std::vector<int> every(MarksPerNode);
    for (int n = 0; n < MarksPerNode; ++n) every[size_t(n)] = n;
    const std::map<int, std::vector<int>> kept = marks_by_node(all);
    for (int node = 0; node < Nodes; ++node) {
        const auto it = kept.find(node);
        EXPECT_TRUE(it != kept.end() && it->second == every) << "node " << node;
    }
}

} // namespace
