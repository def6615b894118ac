// Terminal settings on Linux, changed so that they never stop the door. A terminal's settings
// changed from outside its foreground process group raise SIGTTOU, whose default action stops
// the process; a BBS or a wrapper script may start the door in such a group. With SIGTTOU
// blocked the kernel lets the change (or the write) through instead.
#pragma once

#include <termios.h>

namespace hw::host {

// Runs f with SIGTTOU, SIGTTIN and SIGTSTP blocked in the calling thread.
template <typename F>
auto without_job_stops(F f) -> decltype(f());

// tcgetattr and tcsetattr that never stop the door; false (errno set) when the descriptor is no
// terminal or the settings cannot be had.
bool get_settings(int fd, termios& out);
bool set_settings(int fd, const termios& settings, int when = TCSANOW);

// The settings of standard input as the door found them, read once before anything changes
// them (capture_startup_settings, at the very start); false when standard input is no terminal.
void capture_startup_settings();
bool startup_settings(termios& out);

// Raw input for a caller's line: no echo, no line editing, no signals from keys, no CR or LF
// translation either way, no XON/XOFF, 8 bits, reads that never wait. The rate, the modem
// control flags (CLOCAL, HUPCL, CRTSCTS) and the parity are left as they are.
termios line_raw(const termios& from);

// Raw input for the sysop's terminal as a console: no echo, no line editing, no signals or flow
// control from keys, CR and LF as typed, 8 bits without parity, reads that never wait. Output
// processing stays as it was.
termios console_raw(const termios& from);

// Whether the door's process group is the terminal's foreground group: only then may it take
// the terminal over as its console.
bool in_foreground(int fd);

} // namespace hw::host

// ---- the template

#include <csignal>
#include <pthread.h>

namespace hw::host {

template <typename F>
auto without_job_stops(F f) -> decltype(f()) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigaddset(&block, SIGTTIN);
    sigaddset(&block, SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    struct Restore {
        sigset_t old;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    } restore{old};
    return f();
}

} // namespace hw::host
