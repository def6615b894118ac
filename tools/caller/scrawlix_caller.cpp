// scrawlix-caller: be the remote caller of a demo session from a second terminal.
//
//   scrawlix-caller serve RUN_DIR DOOR   (first terminal) makes a pseudo-terminal, waits for a
//       caller on the socket RUN_DIR/caller.sock, then starts DOOR in RUN_DIR with
//       SCRAWLIX_COM1 naming the pseudo-terminal's other side; this terminal is the sysop's
//       console. What the door sends its line goes to the caller, what the caller types to the
//       door, until either side ends.
//       The door's SCRAWLIX_CHARSET is this program's own, passed on.
//   scrawlix-caller call [--charset cp437|utf-8] SOCKET   (second terminal) is the caller: the
//       terminal in raw mode. With cp437 (the default) the caller is a code page 437 terminal
//       shown on this UTF-8 one: the door's bytes shown in UTF-8, typed UTF-8 sent as code page
//       437. With utf-8 the door translates itself (SCRAWLIX_CHARSET=utf-8) and the bytes pass
//       as they are. Ctrl-] hangs up, as a modem would.
//   scrawlix-caller --version
//   scrawlix-caller --help
#include "hw/machine/utf8_translation.h"
#include "scrawlix_version.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char HangUpKey = 0x1d; // Ctrl-]

int fail(const char* what) {
    std::fprintf(stderr, "scrawlix-caller: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done > 0) {
            p += done;
            n -= static_cast<size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, 1000);
        } else {
            return false;
        }
    }
    return true;
}

sockaddr_un socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

// Copies between the door's line and the caller until either ends or the door does. `keep` is
// the line's door side, held until the door has it open (before, the master reads as hung up).
void relay(int master, int caller, int keep, pid_t door) {
    char buf[4096];
    pollfd fds[2] = {{master, POLLIN, 0}, {caller, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 2, 200);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) {
            if (waitpid(door, nullptr, WNOHANG) == door) return;
            continue;
        }
        if (fds[0].revents) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) return; // every descriptor of the door's side is closed
            if (keep >= 0) {
                ::close(keep);
                keep = -1;
            }
            if (!write_all(caller, buf, static_cast<size_t>(n))) return;
        }
        if (fds[1].revents) {
            const ssize_t n = ::read(caller, buf, sizeof buf);
            if (n <= 0) return; // the caller hung up
            if (!write_all(master, buf, static_cast<size_t>(n))) return;
        }
    }
}

int serve(const std::string& run_dir, const std::string& door) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return fail("posix_openpt");
    const std::string line = ptsname(master);

    const std::string path = run_dir + "/caller.sock";
    unlink(path.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socket_address(path);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0)
        return fail(path.c_str());
    const char* charset = std::getenv("SCRAWLIX_CHARSET");
    const bool utf8 = charset != nullptr && std::strcmp(charset, "utf-8") == 0;
    std::printf(
        "The door waits for its caller on %s.\n"
        "In a second terminal (80x25 or more), be the caller:\n\n    make demo-caller%s\n\n",
        line.c_str(), utf8 ? " CHARSET=utf-8" : "");
    std::fflush(stdout);
    const int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller < 0) return fail("accept");
    ::close(listener);
    unlink(path.c_str());

    const int keep = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid < 0) return fail("fork");
    if (pid == 0) {
        setenv("SCRAWLIX_COM1", line.c_str(), 1);
        if (chdir(run_dir.c_str()) != 0) _exit(126);
        execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    relay(master, caller, keep, pid);
    ::close(caller); // one of them ended: the other hangs up too
    ::close(master);
    waitpid(pid, nullptr, 0); // the door notices the hang-up and ends with its own message
    return 0;
}

int call(const std::string& path, bool utf8) {
    const int line = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socket_address(path);
    if (line < 0 ||
        connect(line, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr,
                     "scrawlix-caller: no door waits at %s (start one first: make demo-remote)\n",
                     path.c_str());
        return 1;
    }
    termios saved{}, raw{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    // On a code page 437 line this terminal plays a PC's: the door's bytes as their glyphs,
    // typed characters as the code page's bytes (one the code page lacks is dropped).
    hw::Cp437ToUtf8 shown_as;
    hw::Utf8ToCp437 typed_as;
    char buf[4096];
    pollfd fds[2] = {{line, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    bool on = true;
    while (on) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            const ssize_t n = ::read(line, buf, sizeof buf);
            if (n <= 0) break; // the door let the line go
            std::string shown(buf, static_cast<size_t>(n));
            if (!utf8) {
                shown.clear();
                shown_as.translate(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n),
                                   shown);
            }
            write_all(STDOUT_FILENO, shown.data(), shown.size());
        }
        if (fds[1].revents) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break;
            std::string keys(buf, static_cast<size_t>(n));
            if (const size_t at = keys.find(HangUpKey); at != std::string::npos) {
                keys.erase(at);
                on = false;
            }
            std::string sent = keys;
            if (!utf8) {
                sent.clear();
                typed_as.translate(reinterpret_cast<const uint8_t*>(keys.data()), keys.size(),
                                   sent);
            }
            if (!write_all(line, sent.data(), sent.size())) break;
        }
    }
    ::close(line);
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::printf("\x1b[0m\r\nscrawlix-caller: the line is down.\r\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--version" && argc == 2) {
        std::printf("scrawlix-caller %s\n", SCRAWLIX_VERSION);
        return 0;
    }
    if (mode == "serve" && argc == 4) return serve(argv[2], argv[3]);
    if (mode == "call" && argc == 3) return call(argv[2], false);
    if (mode == "call" && argc == 5 && std::strcmp(argv[2], "--charset") == 0) {
        const std::string charset = argv[3];
        if (charset == "cp437" || charset == "utf-8") return call(argv[4], charset == "utf-8");
    }
    const char* const usage = "usage: scrawlix-caller serve RUN_DIR DOOR\n"
                              "       scrawlix-caller call [--charset cp437|utf-8] SOCKET\n"
                              "       scrawlix-caller --version\n";
    if ((mode == "--help" || mode == "-h") && argc == 2) {
        std::fputs(usage, stdout);
        return 0;
    }
    std::fputs(usage, stderr);
    return 2;
}
