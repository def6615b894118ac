// The real door's session log in a file (SCRAWLIX_LOG=path): a whole telnet session gives its
// start and its end, and doors that end at the same moment, sharing one file, each leave their
// line whole.
#include "caller.h"
#include "door_dir.h"
#include "remote_flow.h"
#include "tests/support/sanitized.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// SCRAWLIX_LOG for as long as it lives; the doors started meanwhile inherit it.
class LogSetting {
public:
    explicit LogSetting(const std::string& value) { setenv("SCRAWLIX_LOG", value.c_str(), 1); }
    ~LogSetting() { unsetenv("SCRAWLIX_LOG"); }
    LogSetting(const LogSetting&) = delete;
    LogSetting& operator=(const LogSetting&) = delete;
};

// Starts the door in `dir` with nothing on its standard descriptors but /dev/null.
pid_t start_door(const std::filesystem::path& dir) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(SCRAWLIX_BINARY, SCRAWLIX_BINARY, nullptr);
        _exit(127);
    }
    return pid;
}

TEST(LogFile, AWholeTelnetSessionGivesItsStartAndItsEnd) {
    TempDir logs;
    const std::filesystem::path log = logs.path() / "scrawlix.log";
    LogSetting setting(log.string());
    RemoteSession session(Wiring::Telnet);
    session.start();
    remote::Dialogue caller(session);
    ASSERT_TRUE(remote::decline_to_the_end(caller));
    ASSERT_EQ(session.wait_exit(10s), 0);

    const std::vector<std::string> lines = lines_of(log);
    ASSERT_EQ(lines.size(), 2u) << read_file(log);
    const std::string who = " scrawlix[" + std::to_string(session.pid()) + "]: node=1 dir=\"" +
                            std::filesystem::canonical(session.dir()).string() +
                            "\" caller=\"DEMO CALLER\": ";
    EXPECT_NE(lines[0].find(who + "started: COM1 on telnet:3 (a telnet socket), "),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(" minutes granted"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(who + "ended: returned to the BBS; declined to leave a mark"),
              std::string::npos)
        << lines[1];
}

// An address-space limit that leaves the door no room for its line's threads: it ends at
// start-up, and the log says the line did not answer, not that the BBS handed it no socket.
TEST(LogFile, ALineThatCannotStartIsNotBlamedOnTheBbs) {
    SKIP_WHERE_SANITIZED();
    DoorDir dir(demo_dir());
    dir.set_line("DOOR.SYS", 1, "COM1:");
    TempDir logs;
    const std::filesystem::path log = logs.path() / "scrawlix.log";
    LogSetting setting(log.string());
    int caller[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, caller), 0);
    const std::string limit = "--as=" + std::to_string(12 << 20);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        dup2(caller[1], 3);
        setenv("SCRAWLIX_COM1", "socket:3", 1);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        execlp("prlimit", "prlimit", limit.c_str(), "--", SCRAWLIX_BINARY, nullptr);
        _exit(127);
    }
    close(caller[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(caller[0]);
    EXPECT_EQ(exit_code(status), 0);
    const std::string text = read_file(log);
    if (text.empty() || text.find("started:") != std::string::npos)
        GTEST_SKIP() << "the door does not run short of threads under this limit here: " << text;
    EXPECT_NE(text.find("cannot open the caller's line COM1 on socket:3"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("is not open"), std::string::npos) << text;
}

// Eight doors at a time, ten times over, each ending at once at start-up with a line of some
// two kilobytes (its long directory named twice): every line in the shared file is one door's
// line whole, and every door's line is there once.
TEST(LogFile, DoorsSharingOneFileLeaveWholeLines) {
    TempDir top;
    const std::filesystem::path log = top.path() / "shared.log";
    LogSetting setting(log.string());
    constexpr int AtOnce = 8, Rounds = 10;
    std::vector<std::filesystem::path> dirs;
    for (int i = 0; i < AtOnce; ++i) {
        std::filesystem::path dir = top.path() / ("node" + std::to_string(i));
        for (int depth = 0; depth < 4; ++depth) dir /= std::string(200, char('a' + depth));
        std::filesystem::create_directories(dir);
        write_file(dir / "DOOR.CNF", "missing\r\nBBS\r\n0\r\n");
        dirs.push_back(dir);
    }
    std::map<pid_t, std::filesystem::path> started;
    for (int round = 0; round < Rounds; ++round) {
        std::vector<pid_t> pids;
        for (const auto& dir : dirs) {
            const pid_t pid = start_door(dir);
            ASSERT_GT(pid, 0);
            started[pid] = dir;
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_EQ(exit_code(status), 0);
        }
    }

    const std::vector<std::string> lines = lines_of(log);
    EXPECT_EQ(lines.size(), started.size());
    std::map<pid_t, int> seen;
    for (const std::string& line : lines) {
        const size_t open = line.find(" scrawlix[");
        ASSERT_NE(open, std::string::npos) << line.substr(0, 200);
        const pid_t pid = std::stoi(line.substr(open + 10));
        ASSERT_TRUE(started.count(pid)) << line.substr(0, 200);
        const std::string dir = started[pid].string();
        const std::string whole = " scrawlix[" + std::to_string(pid) + "]: dir=\"" + dir +
                                  "\": ended at start-up: cannot read " + dir +
                                  "/missing/DOOR.SYS: a directory on the way is missing";
        EXPECT_EQ(line.substr(open), whole);
        ++seen[pid];
    }
    for (const auto& [pid, count] : seen) EXPECT_EQ(count, 1) << pid;
}

TEST(LogFile, OffWritesNothingAndAnUnwritableLogChangesNothing) {
    TempDir top;
    write_file(top.path() / "DOOR.CNF", "missing\r\nBBS\r\n0\r\n");
    for (const std::string setting : {"off", "/nonexistent-dir/scrawlix.log"}) {
        LogSetting log(setting);
        int status = 0;
        waitpid(start_door(top.path()), &status, 0);
        EXPECT_EQ(exit_code(status), 0) << setting;
    }
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-dir"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(top.path()),
                            std::filesystem::directory_iterator()),
              1);
}

} // namespace
} // namespace e2e
