// The sysop's terminal while the door runs on it: raw input, the door's frames drawn on the
// normal screen, and the terminal as it was on every way out (return, exception, exit, fatal
// signal). Nothing on the way out can block or stop the door: a restore the terminal does not
// take at once is skipped.
#pragma once

#include "hw/host/console/console_device.h"

#include <cstddef>
#include <string>
#include <termios.h>

namespace hw::host {

class Terminal : public ConsoleDevice {
public:
    // Whether the pair can be the local console: both ends terminals, and the door's process
    // group the terminal's foreground group (a door started by `timeout`, or as a background
    // job, must leave the terminal alone).
    static bool usable(int in_fd, int out_fd);

    // Raw input from now on: no echo, no line editing, no signals or flow control from keys,
    // CR and LF as typed, reads that never wait. Output processing stays as it was. The
    // settings put back at the end are the ones standard input had when the door started
    // (capture_startup_settings), when in_fd is standard input; else in_fd's present ones.
    // Throws std::runtime_error when the terminal's settings cannot be read or set.
    Terminal(int in_fd, int out_fd);
    ~Terminal() override; // restore()
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int in_fd() const override { return in_fd_; }
    int out_fd() const { return out_fd_; }

    bool write_all(const std::string& bytes) override;
    bool gone() const override { return gone_; }
    bool size(int& rows, int& cols) const override;

    // The settings the terminal had, attributes reset, the cursor shown in its usual shape
    // and on a fresh line below the door's 25 rows. Only the first call does anything.
    void restore();
    // The terminal went away (hang-up): nothing more is written, nothing is restored.
    void abandon();

private:
    int in_fd_, out_fd_;
    bool gone_ = false;
    bool restored_ = false;
};

// What a terminal taken over as the sysop's console is sent first: the screen's earlier
// content pushed up into the scrollback (on a terminal of 25 rows; a taller one keeps part of
// it in view), then the view cleared for the first frame.
std::string console_start_bytes();
// What it is sent last: attributes off, the cursor in the terminal's own shape and shown, then
// a line end below row 25 so the shell's prompt comes under the last frame.
inline constexpr char ConsoleRestoreBytes[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[25;1H\r\n";

// While another program runs on the door's terminal (the sysop's interactive shell), it has
// the terminal's own settings; take_back_terminal() puts the door's back. Nothing happens
// when no terminal is taken over.
void lend_terminal();
void take_back_terminal();
// Counts the times the terminal was taken back: whatever was drawn before is gone then.
unsigned terminal_generation();

// A step that the handler of the fatal signals runs first, before the terminal is put back
// (removing the console socket); it must be async-signal-safe. nullptr: none. While one is set
// the fatal signals are caught even when no terminal is taken over.
void set_fatal_signal_step(void (*step)());

// Standard input's settings that a fatal signal puts back (the door set it in raw mode at its
// start for a caller who may be on it); nullptr: none. While they are set the fatal signals are
// caught even when no terminal is taken over.
void set_stdin_restore(const termios* settings);

// SIGHUP: whoever has standard input and output went away, the sysop's terminal or, while the
// caller's line is standard input and output, the caller (HostConsole tells which). It never
// ends the door by itself: the handler only notes it and wakes the door's wait. catch_hangup
// installs the handler, terminal_hung_up tells whether it came.
void catch_hangup();
bool terminal_hung_up();

// SIGWINCH: the terminal changed its size. The handler only wakes the door's wait
// (signal_line_wake), whose next frame then finds the new size; catch_resize installs it.
void catch_resize();

} // namespace hw::host
