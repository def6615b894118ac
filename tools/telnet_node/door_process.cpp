#include "tools/telnet_node/door_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace telnet_node {

pid_t start_door(const std::string& binary, const std::string& dir, int socket,
                 const std::string& charset) {
    // dup2 onto the same number would leave close-on-exec set; move the socket away first.
    int from = socket;
    if (socket == DoorDescriptor) {
        from = fcntl(socket, F_DUPFD_CLOEXEC, 10);
        if (from < 0) return -1;
    }
    const std::string wiring = "SCRAWLIX_COM1=telnet:" + std::to_string(DoorDescriptor);
    const std::string characters = "SCRAWLIX_CHARSET=" + charset;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v = *e;
        if (!v.starts_with("SCRAWLIX_COM1=") && !v.starts_with("SCRAWLIX_CHARSET="))
            env.push_back(*e);
    }
    env.push_back(const_cast<char*>(wiring.c_str()));
    env.push_back(const_cast<char*>(characters.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The socket first: it may itself be 0 or 1 when the node was started without them.
    posix_spawn_file_actions_adddup2(&actions, from, DoorDescriptor);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    // The node ignores SIGPIPE and blocks the signals it waits for; the door gets neither.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int err = posix_spawn(&pid, binary.c_str(), &actions, &attr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (from != socket) close(from);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return pid;
}

std::string wait_door(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::string("lost: ") + std::strerror(errno);
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace telnet_node
