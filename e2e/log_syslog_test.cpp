// The real door's session log through syslog(3) (SCRAWLIX_LOG unset): in a mount namespace of
// the test's own, a directory holding a datagram socket named "log" is mounted over /dev, so
// the door's syslog call reaches the test instead of the machine's journal. Needs root (or
// the right to unshare); skipped where that is not to be had.
#include "door_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

constexpr int Skip = 77;

// In the child: the namespace, the socket at /dev/log, the door run in `dir`; what the socket
// received is written to `out` as "PID\n" and the datagram. Exits Skip when the namespace or
// the mount cannot be had.
[[noreturn]] void run_in_namespace(const std::filesystem::path& dir,
                                   const std::filesystem::path& dev, int out) {
    const int null = open("/dev/null", O_RDWR);
    if (unshare(CLONE_NEWNS) != 0) _exit(Skip);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(Skip);
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dev / "log").string();
    if (path.size() >= sizeof addr.sun_path) _exit(Skip);
    path.copy(addr.sun_path, path.size());
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(Skip);
    if (mount(dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0) _exit(Skip);

    const pid_t door = fork();
    if (door == 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        unsetenv("SCRAWLIX_LOG");
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(SCRAWLIX_BINARY, SCRAWLIX_BINARY, nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(door, &status, 0);
    std::string report = std::to_string(door) + "\n";
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 5000) == 1) {
        char buf[8192];
        const ssize_t n = recv(sock, buf, sizeof buf, 0);
        if (n > 0) report.append(buf, static_cast<size_t>(n));
    }
    if (write(out, report.data(), report.size()) < 0) _exit(1);
    _exit(0);
}

TEST(LogSyslog, AStartupFailureReachesTheSystemLog) {
    TempDir top;
    const std::filesystem::path dir = top.path() / "node1";
    const std::filesystem::path dev = top.path() / "dev";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(dev);
    write_file(dir / "DOOR.CNF", "missing\r\nBBS\r\n0\r\n");

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        run_in_namespace(dir, dev, pipe_fds[1]);
    }
    close(pipe_fds[1]);
    std::string report;
    char buf[8192];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == Skip)
        GTEST_SKIP() << "no mount namespace of the test's own here (needs root)";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const size_t end = report.find('\n');
    ASSERT_NE(end, std::string::npos);
    const std::string pid = report.substr(0, end);
    const std::string datagram = report.substr(end + 1);
    // LOG_USER | LOG_ERR (a run that could not do its work), the ident and the pid, the line.
    EXPECT_EQ(datagram.rfind("<11>", 0), 0u) << datagram;
    const std::string where = std::filesystem::canonical(dir).string();
    EXPECT_NE(datagram.find(" scrawlix[" + pid + "]: dir=\"" + where +
                            "\": ended at start-up: cannot read " + where +
                            "/missing/DOOR.SYS: a directory on the way is missing"),
              std::string::npos)
        << datagram;
}

} // namespace
} // namespace e2e
