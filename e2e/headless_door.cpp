#include "headless_door.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

HeadlessDoor::HeadlessDoor(std::optional<fs::path> dir) : dir_(dir ? *dir : caller_.dir()) {
    if (dir) {
        fs::create_directories(*dir);
        for (const char* f : {"DOOR.CNF", "DOOR.SYS", "SKRIBO.ASC"})
            fs::copy_file(demo_dir() / f, *dir / f, fs::copy_options::overwrite_existing);
    }
    if (CallerOnLine) set_line("DOOR.SYS", 1, "COM1:");
}

HeadlessDoor::~HeadlessDoor() = default;

void HeadlessDoor::set_line(const std::string& file, int line, const std::string& text) {
    const fs::path path = dir_ / file;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string all;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) all.append(buf, n);
    std::fclose(in);
    std::vector<std::string> lines;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find("\r\n", at);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(at, end - at));
        at = end + 2;
    }
    if (line < 1 || static_cast<size_t>(line) > lines.size())
        throw std::out_of_range(path.string() + " has no line " + std::to_string(line));
    lines[static_cast<size_t>(line) - 1] = text;
    FILE* out = std::fopen(path.c_str(), "wb");
    for (const auto& l : lines) std::fprintf(out, "%s\r\n", l.c_str());
    std::fclose(out);
}

void HeadlessDoor::start() {
    if (CallerOnLine) {
        caller_.set_env("SCRAWLIX_COM1", "stdio");
        caller_.start_command(
            {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\"", SCRAWLIX_BINARY, dir_.string()});
    } else {
        // As a BBS starts it: no terminal on standard input and output.
        caller_.start_command({"/bin/sh", "-c",
                               "cd \"$1\" && exec \"$0\" </dev/null >/dev/null 2>&1",
                               SCRAWLIX_BINARY, dir_.string()});
    }
}

bool HeadlessDoor::wait_listening(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (query(dir_).rfind("SESSION ", 0) == 0) return true;
        if (exited()) return false;
        caller_.pump_for(std::chrono::milliseconds(20));
    }
    return false;
}

namespace {

std::vector<std::string> console_command(const std::vector<std::string>& args,
                                         std::optional<uid_t> as_uid) {
    std::vector<std::string> argv;
    if (as_uid) {
        const std::string id = std::to_string(*as_uid);
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    argv.push_back(SCRAWLIX_CONSOLE);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

Console::Console(std::vector<std::string> args, std::optional<uid_t> as_uid, int rows, int cols) {
    term_.set_size(rows, cols);
    term_.start_command(console_command(args, as_uid));
}

bool Console::wait_attached(std::chrono::milliseconds timeout) {
    // Row 24 of the status bar in its user information view: "(Local)" or a rate after the
    // node number.
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const std::string row = term_.row_text(24);
        if (row.find(" (") != std::string::npos && row.find(") ") != std::string::npos) return true;
        if (term_.exited()) return false;
        term_.pump_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string query(const fs::path& dir) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / SocketName).string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string got;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, "QUERY\n", 6, MSG_NOSIGNAL) == 6) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (got.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    const size_t end = got.find('\n');
    return end == std::string::npos ? std::string() : got.substr(0, end);
}

Listing list_sessions(const fs::path& dir) {
    Listing l;
    const std::string command =
        std::string("'") + SCRAWLIX_CONSOLE + "' --list '" + dir.string() + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return l;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) l.output.append(buf, n);
    const int st = pclose(p);
    l.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return l;
}

} // namespace e2e
