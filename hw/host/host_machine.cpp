#include "hw/host/host_machine.h"

#include "hw/host/line/wiring.h"
#include "hw/host/terminal.h"
#include "hw/host/tty.h"
#include "hw/machine/screen.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace hw {

namespace {

// What a BBS or a service manager may hand down that the door's own waits cannot live with. A
// blocked SIGCHLD, SIGHUP or SIGWINCH would never reach the handlers that wake the door's
// waits (SCROLL's end, the terminal's hang-up, a resize), and an ignored SIGCHLD would let the
// kernel reap SCROLL before the door could wait for it. SIGXFSZ ignored: a write past the
// file size limit then fails with EFBIG, which the append puts right, instead of ending the
// door in the middle of it. Children get the default actions and an empty mask back
// (HostShell).
void set_up_signals() {
    sigset_t waits_need;
    sigemptyset(&waits_need);
    for (int sig : {SIGCHLD, SIGHUP, SIGWINCH}) sigaddset(&waits_need, sig);
    pthread_sigmask(SIG_UNBLOCK, &waits_need, nullptr);
    struct sigaction old;
    if (sigaction(SIGCHLD, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
        old.sa_handler == SIG_IGN)
        signal(SIGCHLD, SIG_DFL);
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

bool wired_to_stdio() {
    host::capture_startup_settings(); // first of all: nothing has changed them yet
    set_up_signals();                 // before any thread starts, so every thread has the mask
    return host::port_wiring(0).uses_stdio() || host::port_wiring(1).uses_stdio();
}

} // namespace

HostMachine::HostMachine()
    : stdio_wired_(wired_to_stdio()), console_(stdio_wired_), keyboard_(console_),
      display_(console_, screen()), line_(console_), waiter_(keyboard_, display_, line_, &console_),
      shell_(&console_, &display_) {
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
