#include "hw/host/host_shell.h"

#include "hw/machine/ending.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hw {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string interpreter() {
    for (const char* var : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/bin/sh";
}

// The interpreter's argument vector for a DOS command tail.
std::vector<std::string> arguments(const std::string& program, const std::string& tail) {
    std::vector<std::string> args{program};
    size_t at = 0;
    while (at < tail.size() && is_blank(tail[at])) ++at;
    if (at + 1 < tail.size() && tail[at] == '/' && (tail[at + 1] == 'C' || tail[at + 1] == 'c') &&
        (at + 2 == tail.size() || is_blank(tail[at + 2]))) {
        at += 2;
        while (at < tail.size() && is_blank(tail[at])) ++at;
        args.push_back("-c");
        args.push_back(tail.substr(at));
        return args;
    }
    while (at < tail.size()) {
        size_t end = at;
        while (end < tail.size() && !is_blank(tail[end])) ++end;
        args.push_back(tail.substr(at, end - at));
        at = end;
        while (at < tail.size() && is_blank(tail[at])) ++at;
    }
    return args;
}

// Memory short (for the child or for its arguments) is error 7; every other way the
// interpreter fails to start is error 5.
int start_error(int e) {
    return e == ENOMEM || e == EAGAIN || e == E2BIG ? err::OutOfMemory : err::IllegalFunctionCall;
}

int wait_for(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// What posix_spawn is given besides the program and its arguments.
class SpawnSetup {
public:
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int error = 0; // the errno value of the first step that failed

    SpawnSetup() {
        error = posix_spawn_file_actions_init(&actions);
        if (error != 0) return;
        error = posix_spawnattr_init(&attr);
        if (error != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ready_ = true;
        // Signals the door catches are reset by exec anyway; these are the ones it may
        // ignore, which exec would pass on. The mask is emptied in case the door's thread
        // blocks some.
        sigset_t defaults, mask;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT}) sigaddset(&defaults, sig);
        sigemptyset(&mask);
        step(posix_spawnattr_setsigdefault(&attr, &defaults));
        step(posix_spawnattr_setsigmask(&attr, &mask));
        step(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    }
    ~SpawnSetup() {
        if (!ready_) return;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void step(int result) {
        if (error == 0) error = result;
    }

private:
    bool ready_ = false;
};

// A started child and the read end of its output pipe: when the reader gives up early (an
// output callback that throws), the pipe is closed, so a child that goes on writing gets
// SIGPIPE, and the child is still waited for.
struct Child {
    pid_t pid = -1;
    int out = -1;
    ~Child() {
        if (out >= 0) ::close(out);
        if (pid > 0) wait_for(pid);
    }
};

} // namespace

Shell::Result HostShell::run(const std::string& tail,
                             const std::function<void(const char*, size_t)>& output) {
    const std::string program = interpreter();
    const std::vector<std::string> args = arguments(program, tail);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const bool interactive = args.size() == 1;

    SpawnSetup setup;
    if (setup.error != 0) return {start_error(setup.error), 0};
    int pipe_fds[2] = {-1, -1};
    if (!interactive) {
        if (::pipe2(pipe_fds, O_CLOEXEC) < 0) return {start_error(errno), 0};
        setup.step(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
        setup.step(posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 1));
        setup.step(posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 2));
    }
    Child child;
    child.out = pipe_fds[0];
    int e = setup.error;
    if (e == 0)
        e = posix_spawnp(&child.pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                         environ);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (e != 0) {
        child.pid = -1;
        return {start_error(e), 0};
    }

    if (!interactive) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(child.out, buf, sizeof buf);
            if (n > 0) {
                if (output) output(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }
    if (child.out >= 0) ::close(child.out);
    child.out = -1;
    const pid_t pid = child.pid;
    child.pid = -1;
    return {0, wait_for(pid)};
}

} // namespace hw
