// Which console the door has, decided in this one place: the sysop's terminal on standard input
// and output, or nobody (headless: the screen model is kept, nothing is drawn, no local key
// comes).
//
// - Standard input and output must both be terminals, and the door's process group the
//   terminal's foreground group; otherwise the door is headless from the start.
// - When a COM port is wired to standard input and output, they may be the caller's. Then
//   the console stays dark (nothing drawn, no key read) until start-up has settled: a local
//   session, or a caller on a line that is not standard input and output, gets the terminal as
//   its console; a caller on standard input and output leaves the door headless to the end.
// - SIGHUP (the sysop's terminal went away) turns the console headless; the session goes on.
// - While the terminal is lent to another program (the sysop's interactive shell) the console
//   has no device: nothing is drawn and no key is read until it is taken back.
#pragma once

#include "hw/host/console_device.h"
#include "hw/machine/services.h"

#include <memory>

namespace hw {

namespace host {
class Terminal;
}

class HostConsole : public SysopConsole {
public:
    // `stdio_wired`: a COM port is wired to the door's standard input and output.
    explicit HostConsole(bool stdio_wired);
    // Gives the terminal back as it was.
    ~HostConsole() override;
    HostConsole(const HostConsole&) = delete;
    HostConsole& operator=(const HostConsole&) = delete;

    // A local session, or a caller on a line other than standard input and output.
    void startup_done() override;
    // The caller's line is being opened; `on_stdio`: it is the door's standard input and
    // output.
    void line_opening(bool on_stdio);

    // The device frames are drawn on and keys come from; nullptr while there is none.
    host::ConsoleDevice* device();
    // Changes whenever the device changes or loses what was drawn on it (another program had
    // the terminal): the next frame is drawn whole.
    unsigned generation() const;
    // The device failed for good: headless from now on.
    void device_failed();
    // Whether the sysop's own terminal is the console (interactive programs may run on it).
    bool on_terminal();
    // The sysop's terminal while it is the console and not lent; nullptr otherwise.
    host::Terminal* terminal();

    // Another program runs on the terminal: it gets the terminal's own settings back
    // (host::lend_terminal), and the console has no device meanwhile. take_back() puts the
    // door's settings back; the next frame is drawn whole. Nothing happens off the terminal.
    void lend();
    void take_back();

private:
    enum class State { Dark, Shown, Headless };
    State state_;
    bool lent_ = false;
    std::unique_ptr<host::Terminal> terminal_;
    unsigned changes_ = 0;
    void show();
    void drop();
};

} // namespace hw
