#include "hw/host/host_console.h"

#include "hw/host/terminal.h"

#include <stdexcept>
#include <unistd.h>

namespace hw {

HostConsole::HostConsole(bool stdio_wired) : state_(stdio_wired ? State::Dark : State::Shown) {
    host::catch_hangup();
    if (state_ == State::Shown) show();
}

HostConsole::~HostConsole() = default;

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
}

void HostConsole::startup_done() {
    if (state_ == State::Dark) show();
}

void HostConsole::line_opening(bool on_stdio) {
    if (state_ != State::Dark) return;
    if (on_stdio)
        state_ = State::Headless;
    else
        show();
}

host::ConsoleDevice* HostConsole::device() {
    if (state_ != State::Shown || lent_) return nullptr;
    if (host::terminal_hung_up() || terminal_->gone()) {
        drop();
        return nullptr;
    }
    return terminal_.get();
}

unsigned HostConsole::generation() const {
    return changes_ + host::terminal_generation();
}

void HostConsole::device_failed() {
    if (state_ == State::Shown) drop();
}

bool HostConsole::on_terminal() {
    return terminal() != nullptr;
}

host::Terminal* HostConsole::terminal() {
    return device() != nullptr ? terminal_.get() : nullptr;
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
