#include "hw/host/host_machine.h"

#include "hw/host/terminal.h"
#include "hw/host/tty.h"
#include "hw/host/wiring.h"
#include "hw/machine/screen.h"

#include <csignal>
#include <unistd.h>

namespace hw {

namespace {

bool wired_to_stdio() {
    host::capture_startup_settings(); // first of all: nothing has changed them yet
    return host::port_wiring(0).uses_stdio() || host::port_wiring(1).uses_stdio();
}

} // namespace

HostMachine::HostMachine()
    : stdio_wired_(wired_to_stdio()), console_(stdio_wired_), keyboard_(console_),
      display_(console_, screen()), line_(console_), waiter_(keyboard_, display_, line_, &console_),
      shell_(&console_, &display_) {
    signal(SIGPIPE, SIG_IGN);
    termios startup;
    if (stdio_wired_ && host::startup_settings(startup)) {
        host::set_stdin_restore(&startup);
        stdio_raw_ = host::set_settings(STDIN_FILENO, host::line_raw(startup));
    }
}

HostMachine::~HostMachine() {
    final_frame();
    termios startup;
    if (stdio_raw_ && host::startup_settings(startup)) host::set_settings(STDIN_FILENO, startup);
    host::set_stdin_restore(nullptr);
}

Machine HostMachine::services() {
    Machine m;
    m.clock = &clock_;
    m.keyboard = &keyboard_;
    m.waiter = &waiter_;
    m.display = &display_;
    m.files = &files_;
    m.shell = &shell_;
    m.line = &line_;
    m.sysop = &console_;
    m.log = &log_;
    return m;
}

void HostMachine::set_session_summary(host::ConsoleListener::Summary summary) {
    console_.set_session_summary(std::move(summary));
}

void HostMachine::final_frame() {
    display_.present();
}

} // namespace hw
