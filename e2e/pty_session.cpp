#include "pty_session.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <vterm.h>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path demo_dir() {
    return fs::path(SCRAWLIX_SOURCE) / "demo";
}

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The PC's 16 colours in the terminal's index order, for a renderer that sends direct RGB.
constexpr uint8_t PcPalette[16][3] = {
    {0, 0, 0},     {170, 0, 0},     {0, 170, 0},    {170, 85, 0},    {0, 0, 170},   {170, 0, 170},
    {0, 170, 170}, {170, 170, 170}, {85, 85, 85},   {255, 85, 85},   {85, 255, 85}, {255, 255, 85},
    {85, 85, 255}, {255, 85, 255},  {85, 255, 255}, {255, 255, 255},
};

int nearest_pc_colour(uint8_t r, uint8_t g, uint8_t b) {
    int best = 0;
    long best_distance = LONG_MAX;
    for (int i = 0; i < 16; ++i) {
        long dr = r - PcPalette[i][0], dg = g - PcPalette[i][1], db = b - PcPalette[i][2];
        long distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) best = i, best_distance = distance;
    }
    return best;
}

} // namespace

struct PtySession::Impl {
    fs::path dir;
    int master = -1;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0; // as waitpid gives it, once reaped
    bool hung_up = false;
    int rows = Rows, cols = Cols;
    std::vector<std::pair<std::string, std::string>> env;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;

    Impl() {
        vt = vterm_new(Rows, Cols);
        vterm_set_utf8(vt, 1);
        // Answers to the door's queries (cursor position, device attributes) go back to it.
        vterm_output_set_callback(
            vt,
            [](const char* s, size_t len, void* user) {
                static_cast<Impl*>(user)->write_all(s, len);
            },
            this);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }

    ~Impl() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
        vterm_free(vt);
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    void write_all(const char* s, size_t len) {
        if (master < 0) return;
        while (len > 0) {
            ssize_t n = write(master, s, len);
            if (n > 0) {
                s += n;
                len -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{master, POLLOUT, 0};
                poll(&p, 1, 100);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return; // the door has gone; there is nobody left to read it
            }
        }
    }

    void reap() {
        if (pid <= 0 || reaped) return;
        if (waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    }

    // Takes what the door wrote, waiting at most timeout_ms for the first byte.
    void pump(int timeout_ms) {
        if (master < 0) return;
        if (hung_up) {
            // The slave side is closed: nothing more will come, only the exit is left to see.
            reap();
            if (!reaped && timeout_ms > 0) usleep(static_cast<useconds_t>(timeout_ms) * 1000);
            reap();
            return;
        }
        pollfd p{master, POLLIN, 0};
        int ready = poll(&p, 1, timeout_ms);
        if (ready > 0) {
            char buf[8192];
            for (;;) {
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) {
                    vterm_input_write(vt, buf, static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                // EIO: every slave descriptor is closed, the door and its children are gone.
                if (n == 0 || errno != EAGAIN) hung_up = true;
                break;
            }
        }
        reap();
    }

    std::string row(int r) const {
        std::string out;
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{r - 1, c}, &cell);
            if (cell.chars[0] == 0) {
                out += ' ';
            } else {
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
                    append_utf8(out, cell.chars[i]);
            }
            if (cell.width == 2) ++c;
        }
        return out;
    }

    int colour_index(VTermColor colour, bool foreground, bool bold) const {
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
            return DefaultColour;
        if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
            int index = colour.indexed.idx;
            return foreground && bold && index < 8 ? index + 8 : index;
        }
        vterm_screen_convert_color_to_rgb(screen, &colour);
        return nearest_pc_colour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
    }
};

PtySession::PtySession(const fs::path& door_dir) : impl_(std::make_unique<Impl>()) {
    std::string pattern = (fs::temp_directory_path() / "scrawlix-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("mkdtemp");
    impl_->dir = pattern;
    fs::copy(door_dir, impl_->dir, fs::copy_options::recursive);
}

PtySession::~PtySession() = default;

const fs::path& PtySession::dir() const {
    return impl_->dir;
}

void PtySession::set_line(const std::string& file, int line, const std::string& text) {
    fs::path path = impl_->dir / file;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) out << l << "\r\n";
}

void PtySession::set_size(int rows, int cols) {
    if (impl_->pid > 0) throw std::logic_error("the door is already started");
    impl_->rows = rows;
    impl_->cols = cols;
    vterm_set_size(impl_->vt, rows, cols);
}

void PtySession::set_env(const std::string& name, const std::string& value) {
    impl_->env.emplace_back(name, value);
}

void PtySession::start() {
    start_command({SCRAWLIX_BINARY});
}

void PtySession::start_command(const std::vector<std::string>& command) {
    if (impl_->pid > 0) throw std::logic_error("the door is already started");
    if (command.empty()) throw std::invalid_argument("no command");

    // Everything the child needs is built before the fork: after it only exec may follow.
    std::vector<std::string> env_text;
    const auto overridden = [this](std::string_view entry) {
        for (const auto& [name, value] : impl_->env)
            if (entry.starts_with(name + "=")) return true;
        return false;
    };
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("TERM=") || entry.starts_with("COLUMNS=") ||
            entry.starts_with("LINES=") || overridden(entry))
            continue;
        env_text.emplace_back(entry);
    }
    env_text.emplace_back("TERM=xterm-256color");
    for (const auto& [name, value] : impl_->env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string dir = impl_->dir.string();

    winsize size{};
    size.ws_row = static_cast<unsigned short>(impl_->rows);
    size.ws_col = static_cast<unsigned short>(impl_->cols);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) fail("forkpty");
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        environ = envp.data();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    impl_->pid = pid;
    impl_->master = master;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

pid_t PtySession::pid() const {
    return impl_->pid;
}

void PtySession::resize(int rows, int cols) {
    // The emulator first, so the door's answer to the signal lands on a screen of the new size.
    impl_->pump(0);
    impl_->rows = rows;
    impl_->cols = cols;
    vterm_set_size(impl_->vt, rows, cols);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(impl_->master, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
}

int PtySession::rows() const {
    return impl_->rows;
}

int PtySession::cols() const {
    return impl_->cols;
}

termios PtySession::settings() const {
    termios t{};
    // A pseudo-terminal's master reports the settings of its slave.
    if (tcgetattr(impl_->master, &t) != 0) fail("tcgetattr");
    return t;
}

void PtySession::fill_output() {
    const char* name = ptsname(impl_->master);
    if (!name) fail("ptsname");
    int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail("open the pseudo-terminal");
    const std::string filler(4096, '.');
    while (write(fd, filler.data(), filler.size()) > 0) {
    }
    close(fd);
}

void PtySession::send(std::string_view bytes) {
    impl_->write_all(bytes.data(), bytes.size());
}

bool PtySession::wait_for_text(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (screen_contains(text)) return true;
        if (Clock::now() >= deadline) return false;
        impl_->pump(20);
    }
}

void PtySession::pump_for(std::chrono::milliseconds period) {
    const auto deadline = Clock::now() + period;
    while (Clock::now() < deadline && !(impl_->reaped && impl_->hung_up)) impl_->pump(20);
}

int PtySession::wait_exit(std::chrono::milliseconds timeout, bool read_output) {
    const auto deadline = Clock::now() + timeout;
    while (!impl_->reaped && Clock::now() < deadline) {
        if (read_output) {
            impl_->pump(20);
        } else {
            usleep(20000);
            impl_->reap();
        }
    }
    if (!impl_->reaped) return -1;
    // What the door wrote just before it ended is still in the master's buffer.
    for (int i = 0; read_output && i < 50 && !impl_->hung_up; ++i) impl_->pump(10);
    int st = impl_->status;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

bool PtySession::exited() {
    impl_->reap();
    return impl_->reaped;
}

std::string PtySession::row_text(int row) const {
    return impl_->row(row);
}

std::string PtySession::screen_text() const {
    std::ostringstream out;
    for (int r = 1; r <= impl_->rows; ++r) {
        std::string text = impl_->row(r);
        text.erase(text.find_last_not_of(' ') + 1);
        out << (r < 10 ? " " : "") << r << "|" << text << "\n";
    }
    return out.str();
}

bool PtySession::screen_contains(std::string_view text) const {
    for (int r = 1; r <= impl_->rows; ++r)
        if (impl_->row(r).find(text) != std::string::npos) return true;
    return false;
}

CellColours PtySession::colours(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, col - 1}, &cell);
    CellColours c{impl_->colour_index(cell.fg, true, cell.attrs.bold),
                  impl_->colour_index(cell.bg, false, false)};
    if (cell.attrs.reverse) std::swap(c.fg, c.bg);
    return c;
}

std::pair<int, int> PtySession::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return {pos.row + 1, pos.col + 1};
}

} // namespace e2e
