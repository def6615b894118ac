// The machine services on Linux, as main installs them. Which console the door has is settled
// in HostConsole, which line stands for a COM port in HostLine.
#pragma once

#include "hw/host/host_clock.h"
#include "hw/host/host_console.h"
#include "hw/host/host_display.h"
#include "hw/host/host_files.h"
#include "hw/host/host_keyboard.h"
#include "hw/host/host_line.h"
#include "hw/host/host_log.h"
#include "hw/host/host_shell.h"
#include "hw/host/host_waiter.h"
#include "scrawlix/machine/services.h"

namespace hw {

class HostMachine {
public:
    // Reads standard input's terminal settings before anything changes them; when a COM port
    // is wired to standard input and output, puts them in raw mode at once (they may be the
    // caller's, whose keys must not be echoed or turned into signals). Takes over the terminal
    // as the console where HostConsole says so, and ignores SIGPIPE and SIGXFSZ, so a closed
    // output or a file at its size limit is an error, not an end; unblocks the signals the
    // door's waits are woken by.
    HostMachine();
    // Draws the last frame (on an attached console too), then gives the terminal back as it
    // was and removes the console socket.
    ~HostMachine();
    HostMachine(const HostMachine&) = delete;
    HostMachine& operator=(const HostMachine&) = delete;

    Machine services();
    // What a console's query is told about the session (node, caller, minutes left): the door
    // knows its session record, the machine does not.
    void set_session_summary(host::ConsoleListener::Summary summary);
    // Brings the console up to the model now, whatever the frame pacing says.
    void final_frame();

private:
    // Set before anything else: whether the caller may be on standard input and output.
    bool stdio_wired_;
    bool stdio_raw_ = false; // standard input was put in raw mode at the start
    host::HostLog log_;      // before everything that may write a line
    // Declared before everything that draws on it, so it is given back after them.
    HostConsole console_;
    HostClock clock_;
    HostKeyboard keyboard_;
    HostDisplay display_;
    HostLine line_; // before the waiter, which hands the line's gathered bytes over
    HostWaiter waiter_;
    HostFileSystem files_;
    HostShell shell_;
};

} // namespace hw
