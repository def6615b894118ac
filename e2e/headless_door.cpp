#include "headless_door.h"

#include "remote_flow.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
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

const char* door_line_name(DoorLine line) {
    switch (line) {
    case DoorLine::Local:
        return "Local";
    case DoorLine::StdioPty:
        return "StdioPty";
    case DoorLine::StdioSocket:
        return "StdioSocket";
    }
    return "?";
}

HeadlessDoor::HeadlessDoor(DoorLine line, std::optional<fs::path> dir) : line_(line) {
    if (dir) {
        fs::create_directories(*dir);
        for (const char* f : {"DOOR.CNF", "DOOR.SYS", "SKRIBO.ASC"})
            fs::copy_file(demo_dir() / f, *dir / f, fs::copy_options::overwrite_existing);
        dir_ = *dir;
    } else {
        own_dir_ = std::make_unique<DoorDir>(demo_dir());
        dir_ = own_dir_->path();
    }
    if (has_caller()) {
        caller_ = std::make_unique<Caller>(line == DoorLine::StdioPty ? Wiring::StdioPty
                                                                      : Wiring::StdioSocket);
        set_line("DOOR.SYS", 1, "COM1:");
    }
}

HeadlessDoor::~HeadlessDoor() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (stderr_fd_ >= 0) close(stderr_fd_);
}

void HeadlessDoor::set_line(const std::string& file, int line, const std::string& text) {
    e2e::set_line(dir_ / file, line, text);
}

void HeadlessDoor::keep_log() {
    log_ = dir_ / "scrawlix.log";
}

bool HeadlessDoor::wait_logged(std::string_view text, std::chrono::milliseconds timeout) {
    if (log_.empty()) return false;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::ifstream in(log_, std::ios::binary);
        const std::string lines((std::istreambuf_iterator<char>(in)), {});
        if (lines.find(text) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void HeadlessDoor::start() {
    if (pid_ > 0) throw std::logic_error("the door is already started");
    int in = -1, out = -1;
    if (caller_) {
        in = caller_->door_in();
        out = caller_->door_out();
    } else {
        in = out = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    std::vector<std::string> own;
    if (has_caller()) own.emplace_back("SCRAWLIX_COM1=stdio");
    if (!log_.empty()) own.emplace_back("SCRAWLIX_LOG=" + log_.string());
    // A session of its own, as a BBS starts its doors.
    const StdioDoor door = start_on_stdio(dir_, child_environment(own, {"SCRAWLIX_COM"}), in, out,
                                          line_ == DoorLine::StdioPty ? DoorSession::OwnWithTerminal
                                                                      : DoorSession::Own);
    pid_ = door.pid;
    stderr_fd_ = door.stderr_fd;
    if (caller_)
        caller_->door_started();
    else
        close(in);
    reader_ = std::thread([this] { read_loop(); });
}

void HeadlessDoor::read_loop() {
    while (!stop_) {
        pollfd fds[2];
        nfds_t n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (caller_ && caller_->fd() >= 0 && !caller_->door_gone())
                fds[n++] = {caller_->fd(), POLLIN, 0};
            if (stderr_fd_ >= 0) fds[n++] = {stderr_fd_, POLLIN, 0};
        }
        if (n > 0)
            poll(fds, n, 20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(mutex_);
        if (caller_) caller_->pump(std::chrono::milliseconds(0));
        take_output(stderr_fd_, stderr_);
    }
}

bool HeadlessDoor::exited() {
    if (pid_ > 0 && !reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

int HeadlessDoor::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exited() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!reaped_) return -1;
    // What the door wrote just before it ended may still be on its way to the caller.
    for (int i = 0; i < 50 && has_caller() && !caller_line_closed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exit_code(status_);
}

bool HeadlessDoor::wait_listening(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (query(dir_).rfind("SESSION ", 0) == 0) return true;
        if (exited()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string HeadlessDoor::door_stderr() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard<std::mutex> lock(mutex_);
    return stderr_;
}

void HeadlessDoor::caller_send(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (caller_) caller_->send(bytes);
}

bool HeadlessDoor::caller_wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (caller_sees(text)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool HeadlessDoor::caller_sees(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return caller_ && caller_->screen().contains(text);
}

std::string HeadlessDoor::caller_row(int row) {
    std::lock_guard<std::mutex> lock(mutex_);
    return caller_ ? caller_->screen().row_text(row) : std::string();
}

CellColours HeadlessDoor::caller_colours(int row, int col) {
    std::lock_guard<std::mutex> lock(mutex_);
    return caller_ ? caller_->screen().colours(row, col) : CellColours{};
}

std::string HeadlessDoor::caller_screen_text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return caller_ ? caller_->screen().screen_text() : std::string();
}

std::string HeadlessDoor::caller_received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return caller_ ? caller_->received() : std::string();
}

bool HeadlessDoor::caller_line_closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return caller_ && caller_->door_gone();
}

void HeadlessDoor::caller_hang_up() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (caller_) caller_->hang_up();
}

bool DoorCaller::expect(std::string_view bytes, std::chrono::milliseconds timeout) {
    return expect_one_of({bytes}, timeout) == 0;
}

int DoorCaller::expect_one_of(std::initializer_list<std::string_view> choices,
                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const int index = remote::take_first_of(door_.caller_received(), choices, at_);
        if (index >= 0) return index;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool DoorCaller::decline_to_the_end() {
    return remote::decline_to_the_end(*this, "n\r");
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
