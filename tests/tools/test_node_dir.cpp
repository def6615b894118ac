// The telnet node's node directories: the caller's name, the DOOR.SYS and DOOR.CNF it writes,
// and what it links and copies from the door directory.
#include "tests/support/sanitized.h"
#include "tools/telnet_node/node_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace telnet_node;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0, end;
    while ((end = text.find("\r\n", at)) != std::string::npos) {
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    EXPECT_EQ(at, text.size()) << "text after the last CR LF";
    return lines;
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(NodeDir, CallersNames) {
    const struct {
        std::string typed, name;
    } cases[] = {
        {"Ann Example", "Ann Example"},
        {"  padded  ", "padded"},
        {"tab\tand\x1b[Acontrol", "taband[Acontrol"},
        {"line\r\nbreak", "linebreak"},
        {"caf\xc3\xa9 \xff", "caf"},
        {"", ""},
        {"   ", ""},
        {std::string(40, 'x'), std::string(30, 'x')},
        {std::string(29, 'x') + " yz", std::string(29, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_name(c.typed), c.name) << c.typed;
}

TEST(NodeDir, DoorSysFromATemplate) {
    std::vector<std::string> demo(52);
    for (size_t i = 0; i < 52; ++i) demo[i] = "line " + std::to_string(i + 1);
    const std::vector<std::string> lines = lines_of(door_sys(demo, 7, "Ann Example"));
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[0], "COM1:");
    EXPECT_EQ(lines[3], "7");
    EXPECT_EQ(lines[9], "Ann Example");
    for (size_t i : {1, 2, 4, 10, 19, 39, 51}) EXPECT_EQ(lines[i], demo[i]);

    // A short template is filled up; lines past 52 are not kept.
    const std::vector<std::string> short_one = lines_of(door_sys({"COM0:", "2400"}, 2, "B"));
    ASSERT_EQ(short_one.size(), 52u);
    EXPECT_EQ(short_one[1], "2400");
    EXPECT_EQ(short_one[19], "GR");
    EXPECT_EQ(short_one[39], "Y"); // record locking: the node number stands
    demo.resize(60, "extra");
    EXPECT_EQ(lines_of(door_sys(demo, 1, "C")).size(), 52u);
}

TEST(NodeDir, DoorCnf) {
    EXPECT_EQ(door_cnf({"C:\\BBS\\NODE1", "Night Owl BBS", "1"}), ".\r\nNight Owl BBS\r\n1\r\n");
    EXPECT_EQ(door_cnf({}), ".\r\nScrawlix Telnet Node\r\n0\r\n");
}

class NodeDirFiles : public ::testing::Test {
protected:
    fs::path root, door, nodes;
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "node-dir-test-XXXXXX").string();
        root = mkdtemp(pattern.data());
        door = root / "door";
        nodes = root / "nodes";
        fs::create_directories(door / "ART");
        fs::create_directories(nodes);
        std::ofstream(door / "DOOR.CNF") << "/home/bbs/node9\r\nNight Owl BBS\r\n0\r\n";
        std::ofstream(door / "door.sys") << "COM0:\r\n19200\r\n";
        std::ofstream(door / "SCROLL") << "#!/bin/sh\n";
        fs::permissions(door / "SCROLL", fs::perms::owner_all);
        std::ofstream(door / "ART" / "LOGO.ANS") << "logo";
    }
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(NodeDirFiles, MadeFromTheDoorDirectory) {
    std::ofstream(door / "Skribo.Asc") << "the wall\r\n";
    const fs::path dir = make_node_dir(door, nodes, 3, "Ann Example");
    EXPECT_EQ(dir.parent_path(), nodes);
    EXPECT_EQ(dir.filename().string().rfind("scrawlix-node3-", 0), 0u);
    // The wall is the door directory's, under the name it has there.
    EXPECT_TRUE(fs::is_symlink(dir / "Skribo.Asc"));
    EXPECT_EQ(fs::read_symlink(dir / "Skribo.Asc"), fs::canonical(door) / "Skribo.Asc");
    // Fresh drop file and configuration, the drop file read from the node directory.
    const std::vector<std::string> sys = lines_of(file_text(dir / "DOOR.SYS"));
    ASSERT_EQ(sys.size(), 52u);
    EXPECT_EQ(sys[0], "COM1:");
    EXPECT_EQ(sys[1], "19200");
    EXPECT_EQ(sys[3], "3");
    EXPECT_EQ(sys[9], "Ann Example");
    EXPECT_FALSE(fs::exists(dir / "door.sys") &&
                 !fs::equivalent(dir / "door.sys", dir / "DOOR.SYS"));
    EXPECT_EQ(file_text(dir / "DOOR.CNF"), ".\r\nNight Owl BBS\r\n0\r\n");
    // The rest copied, a program still a program.
    EXPECT_EQ(file_text(dir / "ART" / "LOGO.ANS"), "logo");
    EXPECT_NE(fs::status(dir / "SCROLL").permissions() & fs::perms::owner_exec, fs::perms::none);

    remove_node_dir(dir);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(file_text(door / "Skribo.Asc"), "the wall\r\n");
}

TEST_F(NodeDirFiles, AWallNotThereYet) {
    // The link waits for the first mark, which makes the wall in the door directory.
    const fs::path dir = make_node_dir(door, nodes, 1, "Ann");
    EXPECT_EQ(fs::read_symlink(dir / "SKRIBO.ASC"), fs::canonical(door) / "SKRIBO.ASC");
    std::ofstream(dir / "SKRIBO.ASC") << "first mark\r\n";
    EXPECT_EQ(file_text(door / "SKRIBO.ASC"), "first mark\r\n");
    remove_node_dir(dir);
}

TEST_F(NodeDirFiles, AWallThatIsALinkIsLinkedAtItsTarget) {
    // A node directory of setup's as the door directory: its wall links to the shared one.
    fs::create_directories(root / "shared");
    std::ofstream(root / "shared" / "SKRIBO.ASC") << "the shared wall\r\n";
    fs::create_symlink("../shared/SKRIBO.ASC", door / "SKRIBO.ASC");
    const fs::path dir = make_node_dir(door, nodes, 2, "Ann");
    EXPECT_EQ(fs::read_symlink(dir / "SKRIBO.ASC"), fs::canonical(root) / "shared" / "SKRIBO.ASC");
    EXPECT_FALSE(fs::is_symlink(fs::read_symlink(dir / "SKRIBO.ASC")));
    remove_node_dir(dir);
}

// A socket bound at `path`, left behind as a door that ended without removing it would.
void stale_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof a.sun_path);
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    close(fd);
}

TEST_F(NodeDirFiles, OnlyFilesDirectoriesAndLinksAreCopied) {
    stale_socket(door / "scrawlix-console.sock");
    stale_socket(door / "ART" / "old.sock");
    ASSERT_EQ(mkfifo((door / "PIPE").c_str(), 0600), 0);
    fs::create_symlink("ART/LOGO.ANS", door / "LOGO.LNK");
    const fs::path dir = make_node_dir(door, nodes, 1, "Ann");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "scrawlix-console.sock")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ART" / "old.sock")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "PIPE")));
    EXPECT_EQ(fs::read_symlink(dir / "LOGO.LNK"), "ART/LOGO.ANS");
    EXPECT_EQ(file_text(dir / "ART" / "LOGO.ANS"), "logo");
    remove_node_dir(dir);
}

TEST_F(NodeDirFiles, TheArchiveAndLargeFilesAreLinked) {
    // The archive is the door directory's however small it is; a file of LinkedSize or more
    // is linked, not copied on every call; one byte less is copied.
    std::ofstream(door / "Skribo.Old") << "old marks\r\n";
    std::ofstream(door / "ART" / "BIG.ANS");
    fs::resize_file(door / "ART" / "BIG.ANS", LinkedSize);
    std::ofstream(door / "ART" / "SMALLER.ANS");
    fs::resize_file(door / "ART" / "SMALLER.ANS", LinkedSize - 1);
    const fs::path dir = make_node_dir(door, nodes, 1, "Ann");
    const fs::path from = fs::canonical(door);
    EXPECT_EQ(fs::read_symlink(dir / "Skribo.Old"), from / "Skribo.Old");
    EXPECT_EQ(fs::read_symlink(dir / "ART" / "BIG.ANS"), from / "ART" / "BIG.ANS");
    EXPECT_FALSE(fs::is_symlink(dir / "ART" / "SMALLER.ANS"));
    EXPECT_EQ(fs::file_size(dir / "ART" / "SMALLER.ANS"), LinkedSize - 1);
    remove_node_dir(dir);
    EXPECT_EQ(file_text(door / "Skribo.Old"), "old marks\r\n");

    // Not there yet: the link waits for it as the wall's does.
    fs::remove(door / "Skribo.Old");
    const fs::path next = make_node_dir(door, nodes, 2, "Bob");
    EXPECT_EQ(fs::read_symlink(next / "SKRIBO.OLD"), from / "SKRIBO.OLD");
    remove_node_dir(next);
}

TEST_F(NodeDirFiles, NoPlaceForNodes) {
    EXPECT_THROW(make_node_dir(door, root / "missing", 1, "Ann"), std::exception);
    EXPECT_THROW(make_node_dir(root / "no-door", nodes, 1, "Ann"), std::exception);
    EXPECT_TRUE(fs::is_empty(nodes));
}

// With no descriptor to be had (a node that callers have run short), the set-up fails and
// leaves no empty node directory behind for every call.
TEST_F(NodeDirFiles, NoDescriptorLeftLeavesNoNodeDirectory) {
    SKIP_WHERE_SANITIZED();
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int lowest_free = 0;
    while (fcntl(lowest_free, F_GETFD) >= 0) ++lowest_free;
    rlimit none = old;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    bool thrown = false;
    try {
        make_node_dir(door, nodes, 1, "Ann");
    } catch (const std::exception&) {
        thrown = true;
    }
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(fs::is_empty(nodes));
}

} // namespace
