// Which console the door has, decided in this one place: the sysop's terminal on standard input
// and output, or nobody (headless: the screen model is kept, nothing is drawn, no local key
// comes). The sysop may say which with SCRAWLIX_CONSOLE (console_choice):
//
//   auto (unset, empty)  the rules below
//   headless             never the terminal: headless from the start, listening on the console
//                        socket once the session is under way (for a BBS package that starts
//                        its doors on a pseudo-terminal of its own even where the caller is on a
//                        socket)
//   terminal             the terminal from the start, or no session at all when there is none
//                        the door may use: one line on standard error says why, and the door
//                        ends (exit code 0) before it reads DOOR.SYS or opens a line. A caller's
//                        line wired to standard input and output then does not open: the port's
//                        wiring and the console's contradict each other ("Could Not Initialize
//                        Communications Port").
//   anything else        a wiring error: one line on standard error, the door ends as above.
//
// With auto:
// - Standard input and output must both be terminals, and the door's process group the
//   terminal's foreground group; otherwise the door is headless from the start.
// - When a COM port is wired to standard input and output, they may be the caller's. Then
//   the console stays dark (nothing drawn, no key read) until start-up has settled: a local
//   session, or a caller on a line that is not standard input and output, gets the terminal as
//   its console; a caller on standard input and output leaves the door headless to the end.
// - SIGHUP means whoever has standard input and output went away. While the caller's line is
//   standard input and output (`stdio`, `telnet:0`), it is the caller hanging up (a BBS that
//   starts its doors on a pseudo-terminal sends it when its caller disconnects, and may keep
//   the pseudo-terminal open): the line has no carrier from then on (caller_hung_up). Otherwise
//   it is the sysop's terminal going: the console turns headless and the session goes on.
// - While the terminal is lent to another program (the sysop's interactive shell) the console
//   has no device: nothing is drawn and no key is read until it is taken back.
// - Headless once the session is under way (from start-up, or after SIGHUP), the door listens
//   on the socket in its directory (host::ConsoleListener): a console attached there
//   (scrawlix-console) is the device while it stays, and the door is headless again when it
//   goes. The sysop's shell runs only on the door's own terminal, never on such a console.
#pragma once

#include "hw/host/console/console_device.h"
#include "hw/host/console/console_listener.h"
#include "scrawlix/machine/services.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <string>

namespace hw {

namespace host {
class Terminal;
}

// What SCRAWLIX_CONSOLE says (nullptr: unset).
enum class ConsoleChoice { Auto, Headless, Terminal, Invalid };
ConsoleChoice console_choice(const char* setting);

class HostConsole : public SysopConsole {
public:
    // `stdio_wired`: a COM port is wired to the door's standard input and output. `choice`:
    // the sysop's, from the environment unless told. A choice the door cannot follow (Invalid,
    // or Terminal without a terminal) writes its line on standard error and ends the run
    // (hw::ProcessEnd, StartupFailure) before anything is changed.
    explicit HostConsole(bool stdio_wired,
                         ConsoleChoice choice = console_choice(std::getenv("SCRAWLIX_CONSOLE")));
    // Gives the terminal back as it was.
    ~HostConsole() override;
    HostConsole(const HostConsole&) = delete;
    HostConsole& operator=(const HostConsole&) = delete;

    // A local session, or a caller on a line other than standard input and output. Headless
    // from here on, the door listens for a console.
    void startup_done() override;
    // Only on the door's own terminal: an attached console has none to give the shell.
    bool shell_possible() override { return on_terminal(); }
    // The terminal while it is the console (lent or not), or an attached console.
    bool keyboard_present() override { return lent_ || device() != nullptr; }
    // Kept until the door ends: the console attached then is sent the end notice with it.
    void session_ending(const std::string& why) override { ending_ = why; }
    // What a console's query is told (the node, the caller, the minutes left); set before
    // start-up is through.
    void set_session_summary(host::ConsoleListener::Summary summary);
    // The caller's line is being opened; `on_stdio`: it is the door's standard input and
    // output. False when it must not open there: the sysop said the terminal is the console.
    bool line_opening(bool on_stdio);
    // The caller's line is standard input and output and SIGHUP came (before the line opened
    // too): the caller hung up, whatever the line's descriptors still say.
    bool caller_hung_up() const;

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

    // Accepts and answers the consoles that connect and sends an attached one what waits for
    // it; `now_ms` on the monotonic clock. Cheap enough for every key poll: unless `force`, it
    // does anything at most every TendGapMs.
    static constexpr int64_t TendGapMs = 5;
    void tend(int64_t now_ms, bool force = false);
    // Descriptors the door's wait wakes for besides the keys' (at most
    // host::ConsoleListener::MaxWakeFds).
    size_t wake_fds(pollfd* out, size_t max) const;
    // The wait has polled them: `ready` when one of them was. Tends the console when needed,
    // and counts as a look at it, so the key polls right after a wait look no further.
    void polled(int64_t now_ms, bool ready);
    // Whether the console has times to keep that no descriptor tells (connections waiting for
    // their request, output waiting for an attached console): the door's wait looks again soon.
    bool needs_tending() const;
    // Whether a console is attached over the socket (for tests and the display's pace).
    bool attached() const;

private:
    enum class State { Dark, Shown, Headless };
    State state_;
    ConsoleChoice choice_;
    bool lent_ = false;
    std::unique_ptr<host::Terminal> terminal_;
    unsigned changes_ = 0;
    bool started_ = false;         // start-up is through
    bool caller_on_stdio_ = false; // the caller's line is standard input and output
    std::string door_dir_;         // the current directory at start: the door directory
    std::string ending_;           // why the session ends, once its ending has begun
    host::ConsoleListener::Summary summary_;
    std::unique_ptr<host::ConsoleListener> listener_;
    int64_t last_tend_ms_ = -1;
    void show();
    void drop();
    // Headless and under way: listen for a console, unless a live door listens there.
    void listen();
};

} // namespace hw
