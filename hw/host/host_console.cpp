#include "hw/host/host_console.h"

#include "hw/host/terminal.h"
#include "scrawlix/machine/ending.h"

#include <climits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace hw {

namespace {

// The sysop's console setting cannot be followed: one line on standard error (where a BBS
// package logs what its doors complain about, and where a sysop trying the door by hand reads
// it), and the run ends before the session begins. No console shows the kit's start-up messages
// at this point: the console is what is missing.
[[noreturn]] void console_wiring_error(const char* why) {
    const std::string line = std::string("scrawlix: ") + why + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    end_process(Ending::StartupFailure);
}

} // namespace

ConsoleChoice console_choice(const char* setting) {
    const std::string_view text = setting ? setting : "";
    if (text.empty() || text == "auto") return ConsoleChoice::Auto;
    if (text == "headless") return ConsoleChoice::Headless;
    if (text == "terminal") return ConsoleChoice::Terminal;
    return ConsoleChoice::Invalid;
}

HostConsole::HostConsole(bool stdio_wired, ConsoleChoice choice)
    : state_(State::Headless), choice_(choice) {
    if (choice_ == ConsoleChoice::Invalid)
        console_wiring_error("SCRAWLIX_CONSOLE must be auto, headless or terminal");
    char dir[PATH_MAX];
    if (getcwd(dir, sizeof dir)) door_dir_ = dir;
    host::catch_hangup();
    switch (choice_) {
    case ConsoleChoice::Headless:
        break;
    case ConsoleChoice::Terminal:
        show();
        if (state_ != State::Shown)
            console_wiring_error("SCRAWLIX_CONSOLE=terminal, but standard input and output are "
                                 "no terminal the door may use (both must be one, with the "
                                 "door in its foreground process group)");
        break;
    default:
        state_ = stdio_wired ? State::Dark : State::Shown;
        if (state_ == State::Shown) show();
        break;
    }
}

HostConsole::~HostConsole() {
    // The last bytes an attached console gets: why the session ended, after its last frame.
    if (listener_ && listener_->attached() && !ending_.empty())
        listener_->attached()->write_all(host::console::end_notice(ending_));
}

void HostConsole::show() {
    state_ = State::Headless;
    if (host::terminal_hung_up() || !host::Terminal::usable(STDIN_FILENO, STDOUT_FILENO)) return;
    try {
        terminal_ = std::make_unique<host::Terminal>(STDIN_FILENO, STDOUT_FILENO);
        state_ = State::Shown;
        ++changes_;
        host::catch_resize();
    } catch (const std::runtime_error&) {
        // a terminal whose settings cannot be had is no console
    }
}

void HostConsole::drop() {
    if (terminal_) {
        if (host::terminal_hung_up())
            terminal_->abandon();
        else
            terminal_->restore();
        terminal_.reset();
    }
    state_ = State::Headless;
    ++changes_;
    listen();
}

void HostConsole::listen() {
    if (!started_ || state_ != State::Headless || listener_ || door_dir_.empty()) return;
    listener_ = host::ConsoleListener::open(door_dir_, summary_);
}

void HostConsole::set_session_summary(host::ConsoleListener::Summary summary) {
    summary_ = std::move(summary);
}

void HostConsole::startup_done() {
    if (state_ == State::Dark) show();
    started_ = true;
    listen();
}

void HostConsole::tend(int64_t now_ms, bool force) {
    if (!listener_) return;
    if (!force && last_tend_ms_ >= 0 && now_ms - last_tend_ms_ < TendGapMs) return;
    last_tend_ms_ = now_ms;
    listener_->service(now_ms);
}

void HostConsole::polled(int64_t now_ms, bool ready) {
    if (!listener_) return;
    // Connections waiting for their request and output waiting for a console have times to
    // keep, which no descriptor tells.
    if (ready || listener_->busy())
        tend(now_ms, true);
    else
        last_tend_ms_ = now_ms;
}

size_t HostConsole::wake_fds(pollfd* out, size_t max) const {
    return listener_ ? listener_->wake_fds(out, max) : 0;
}

bool HostConsole::needs_tending() const {
    return listener_ && listener_->busy();
}

bool HostConsole::attached() const {
    return listener_ && listener_->attached();
}

bool HostConsole::line_opening(bool on_stdio) {
    // The sysop said standard input and output are the console: no caller can be there.
    if (on_stdio && choice_ == ConsoleChoice::Terminal) return false;
    caller_on_stdio_ = on_stdio;
    if (state_ != State::Dark) return true;
    if (on_stdio)
        state_ = State::Headless;
    else
        show();
    return true;
}

bool HostConsole::caller_hung_up() const {
    // Standard input and output were never the console then: SIGHUP can only be the caller's.
    return caller_on_stdio_ && host::terminal_hung_up();
}

host::ConsoleDevice* HostConsole::device() {
    if (lent_) return nullptr;
    if (state_ == State::Shown) {
        if (host::terminal_hung_up() || terminal_->gone()) {
            drop();
            return nullptr;
        }
        return terminal_.get();
    }
    if (!listener_ || !listener_->attached()) return nullptr;
    if (listener_->attached()->gone()) {
        listener_->detach();
        return nullptr;
    }
    return listener_->attached();
}

unsigned HostConsole::generation() const {
    return changes_ + host::terminal_generation() + (listener_ ? listener_->changes() : 0);
}

void HostConsole::device_failed() {
    if (state_ == State::Shown)
        drop();
    else if (listener_)
        listener_->detach();
}

bool HostConsole::on_terminal() {
    return terminal() != nullptr;
}

host::Terminal* HostConsole::terminal() {
    host::ConsoleDevice* d = device();
    return d != nullptr && d == terminal_.get() ? terminal_.get() : nullptr;
}

void HostConsole::lend() {
    if (!terminal() || lent_) return;
    host::lend_terminal();
    lent_ = true;
}

void HostConsole::take_back() {
    if (!lent_) return;
    lent_ = false;
    if (state_ == State::Shown && !host::terminal_hung_up()) host::take_back_terminal();
    ++changes_;
}

} // namespace hw
