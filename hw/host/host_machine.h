// The machine services on Linux, as main installs them. Which console the door has (the
// terminal on standard input and output, or none) is settled in one place, in the constructor.
#pragma once

#include "hw/host/host_clock.h"
#include "hw/host/host_display.h"
#include "hw/host/host_files.h"
#include "hw/host/host_keyboard.h"
#include "hw/host/host_shell.h"
#include "hw/host/host_waiter.h"
#include "hw/host/terminal.h"
#include "hw/machine/services.h"

#include <memory>

namespace hw {

class HostMachine {
public:
    // Takes over the terminal when there is one (raw mode until the destructor or a fatal
    // signal puts it back) and ignores SIGPIPE, so a closed output is an error, not an end.
    HostMachine();
    // Draws the last frame, then gives the terminal back as it was.
    ~HostMachine();
    HostMachine(const HostMachine&) = delete;
    HostMachine& operator=(const HostMachine&) = delete;

    Machine services();
    // Brings the terminal up to the model now, whatever the frame pacing says.
    void final_frame();
    // Whether frames are drawn and keys read (false: headless).
    bool has_console() const { return terminal_ != nullptr; }

private:
    // Declared first, so it is given back after everything that draws on it is gone.
    std::unique_ptr<host::Terminal> terminal_;
    HostClock clock_;
    HostKeyboard keyboard_;
    HostDisplay display_;
    HostWaiter waiter_;
    HostFileSystem files_;
    HostShell shell_;
    std::unique_ptr<Line> line_;
};

} // namespace hw
