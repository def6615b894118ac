#include "hw/host/host_shell.h"

#include "hw/host/host_console.h"
#include "hw/host/host_display.h"
#include "hw/host/terminal.h"
#include "hw/host/tty.h"
#include "scrawlix/machine/ending.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hw {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string from_env(std::initializer_list<const char*> vars) {
    for (const char* var : vars) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/bin/sh";
}

// The DOS tail is only blanks: the sysop's interactive shell.
bool interactive_tail(const std::string& tail) {
    for (char c : tail)
        if (!is_blank(c)) return false;
    return true;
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

int exit_status(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

int wait_for(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_status(st);
}

// ---- the end of a child, as something poll() can wait on

// Readable once a child has ended since it was last drained. SIGCHLD's handler writes it; the
// handler is installed once, before the first child starts, and stays.
int child_end_fd = -1;

void on_child_end(int) {
    const int saved_errno = errno;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(child_end_fd, &one, sizeof one);
    errno = saved_errno;
}

void watch_child_ends() {
    static const bool installed = [] {
        child_end_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (child_end_fd < 0) return false;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_child_end;
        sigemptyset(&sa.sa_mask);
        // Stops are not ends; whatever else the door is doing goes on where it can.
        sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        return sigaction(SIGCHLD, &sa, nullptr) == 0;
    }();
    (void)installed;
}

void drain(int fd) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

// ---- starting a child

// What posix_spawn is given besides the program and its arguments.
class SpawnSetup {
public:
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int error = 0; // the errno value of the first step that failed

    // `own_group`: the child leads a new process group.
    explicit SpawnSetup(bool own_group) {
        error = posix_spawn_file_actions_init(&actions);
        if (error != 0) return;
        error = posix_spawnattr_init(&attr);
        if (error != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ready_ = true;
        // Signals the door catches are reset by exec anyway; these are the ones it may
        // ignore (for the time of an interactive shell, or from its own start), which exec
        // would pass on. The mask is emptied in case the door's thread blocks some.
        sigset_t defaults, mask;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
            sigaddset(&defaults, sig);
        sigemptyset(&mask);
        step(posix_spawnattr_setsigdefault(&attr, &defaults));
        step(posix_spawnattr_setsigmask(&attr, &mask));
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (own_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            step(posix_spawnattr_setpgroup(&attr, 0));
        }
        step(posix_spawnattr_setflags(&attr, flags));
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

    // Starts the program; the errno value when it cannot be started, else 0.
    int spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& args) {
        if (error != 0) return error;
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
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
        close_output();
        if (pid > 0) wait_for(pid);
    }
    void close_output() {
        if (out >= 0) ::close(out);
        out = -1;
    }
};

// Hands on what the pipe holds now, no more: a job the interpreter left behind may go on
// writing for ever.
void hand_on_what_is_there(Child& child, const std::function<void(const char*, size_t)>& output) {
    int left = 0;
    if (::ioctl(child.out, FIONREAD, &left) != 0) left = 0;
    char buf[4096];
    while (left > 0) {
        const ssize_t n = ::read(child.out, buf, std::min(sizeof buf, static_cast<size_t>(left)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left -= static_cast<int>(n);
        if (output) output(buf, static_cast<size_t>(n));
    }
}

// Shows the command's output as it comes, with frames drawn at the display's pace, until the
// interpreter itself has ended; gives its exit status.
int wait_with_output(Child& child, const std::function<void(const char*, size_t)>& output,
                     HostDisplay* display) {
    char buf[4096];
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(child.pid, &st, WNOHANG);
        if (r == child.pid || (r < 0 && errno != EINTR)) {
            child.pid = -1;
            if (child.out >= 0) hand_on_what_is_there(child, output);
            child.close_output();
            return r < 0 ? -1 : exit_status(st);
        }

        pollfd fds[2] = {{child_end_fd, POLLIN, 0}, {child.out, POLLIN, 0}};
        const nfds_t n = child.out >= 0 ? 2 : 1;
        int timeout = display ? display->frame_due_in() : -1;
        // Without the descriptor of ends (no eventfd) the end is looked for now and then.
        if (child_end_fd < 0 && (timeout < 0 || timeout > 50)) timeout = 50;
        const int ready = ::poll(fds, n, timeout);
        if (ready < 0) continue; // EINTR: look again
        if (ready == 0) {
            if (display) display->present();
            continue;
        }
        if (fds[0].revents) drain(child_end_fd);
        if (n == 2 && fds[1].revents) {
            const ssize_t got = ::read(child.out, buf, sizeof buf);
            if (got > 0) {
                if (output) output(buf, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Every writer has closed it; only the interpreter's end is left to wait for.
                child.close_output();
            }
        }
    }
}

// ---- the sysop's interactive shell on the terminal

// The door's actions for the job-control and keyboard signals, ignored while the shell has the
// terminal, and put back afterwards.
class JobSignalsIgnored {
public:
    JobSignalsIgnored() {
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (size_t i = 0; i < Count; ++i)
            saved_[i] = sigaction(Signals[i], &ignore, &old_[i]) == 0;
    }
    ~JobSignalsIgnored() {
        for (size_t i = 0; i < Count; ++i)
            if (saved_[i]) sigaction(Signals[i], &old_[i], nullptr);
    }
    JobSignalsIgnored(const JobSignalsIgnored&) = delete;
    JobSignalsIgnored& operator=(const JobSignalsIgnored&) = delete;

private:
    static constexpr int Signals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTOU};
    static constexpr size_t Count = sizeof Signals / sizeof Signals[0];
    struct sigaction old_[Count];
    bool saved_[Count] = {};
};

// The terminal lent to another program for the life of this object.
class Lent {
public:
    explicit Lent(HostConsole& console) : console_(console) { console_.lend(); }
    ~Lent() { console_.take_back(); }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;

private:
    HostConsole& console_;
};

bool give_terminal(int fd, pid_t group) {
    return host::without_job_stops([&] { return ::tcsetpgrp(fd, group) == 0; });
}

// Waits for the shell to end. A shell that stops (the sysop's Ctrl-Z reached a program without
// job control, or it read the terminal before it was its own) is given the terminal again and
// continued; one that cannot have the terminal is hung up instead, so the door never waits on a
// program that can only stop again.
int wait_interactive(pid_t pid, int tty) {
    for (;;) {
        int st = 0;
        if (::waitpid(pid, &st, WUNTRACED) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (!WIFSTOPPED(st)) return exit_status(st);
        if (!give_terminal(tty, pid)) {
            if (::kill(-pid, SIGHUP) != 0) ::kill(pid, SIGHUP);
        }
        if (::kill(-pid, SIGCONT) != 0) ::kill(pid, SIGCONT);
    }
}

Shell::Result run_on_terminal(const std::vector<std::string>& args, HostConsole& console,
                              host::Terminal& terminal) {
    const int in = terminal.in_fd(), out = terminal.out_fd();
    SpawnSetup setup(true);
    setup.step(posix_spawn_file_actions_adddup2(&setup.actions, in, 0));
    setup.step(posix_spawn_file_actions_adddup2(&setup.actions, out, 1));
    setup.step(posix_spawn_file_actions_adddup2(&setup.actions, out, 2));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
    // The child takes the terminal itself before it runs the shell, so the shell never finds
    // itself in the background; the door gives it the terminal below as well.
    setup.step(posix_spawn_file_actions_addtcsetpgrp_np(&setup.actions, 0));
#endif
    if (setup.error != 0) return {start_error(setup.error), 0};

    const pid_t door_group = ::getpgrp();
    JobSignalsIgnored ignored;
    Lent lent(console);
    pid_t pid = -1;
    const int e = setup.spawn(pid, args[0], args);
    if (e != 0) {
        // The child may have made its group the terminal's foreground group before its exec
        // failed: the terminal is the door's group's again, or whoever started the door would
        // find itself in the background of its own terminal once the door has ended.
        give_terminal(in, door_group);
        return {start_error(e), 0};
    }
    ::setpgid(pid, pid); // fails harmlessly once the child has run the shell
    give_terminal(in, pid);
    const int status = wait_interactive(pid, in);
    give_terminal(in, door_group);
    return {0, status};
}

Shell::Result run_command(const std::vector<std::string>& args,
                          const std::function<void(const char*, size_t)>& output,
                          HostDisplay* display) {
    SpawnSetup setup(false);
    if (setup.error != 0) return {start_error(setup.error), 0};
    int pipe_fds[2] = {-1, -1};
    if (::pipe2(pipe_fds, O_CLOEXEC) < 0) return {start_error(errno), 0};
    // Reads of the door's end never wait: a job left behind may hold the other end open.
    ::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
    setup.step(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
    setup.step(posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 1));
    setup.step(posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 2));
    watch_child_ends();

    Child child;
    child.out = pipe_fds[0];
    const int e = setup.spawn(child.pid, args[0], args);
    ::close(pipe_fds[1]);
    if (e != 0) {
        child.pid = -1;
        return {start_error(e), 0};
    }
    const int status = wait_with_output(child, output, display);
    if (display) display->present(); // the last of the output, at once
    return {0, status};
}

} // namespace

Shell::Result HostShell::run(const std::string& tail,
                             const std::function<void(const char*, size_t)>& output) {
    const bool interactive = interactive_tail(tail);
    const std::string program =
        interactive ? from_env({"COMSPEC", "SHELL"}) : from_env({"COMSPEC"});
    const std::vector<std::string> args = arguments(program, tail);
    if (interactive && console_ != nullptr) {
        if (host::Terminal* terminal = console_->terminal())
            return run_on_terminal(args, *console_, *terminal);
    }
    // An interactive shell without the sysop's terminal has no keyboard to read: with stdin
    // /dev/null it finds its input's end and leaves at once, and the session goes on.
    return run_command(args, output, display_);
}

} // namespace hw
