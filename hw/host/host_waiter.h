// Waiting on Linux: the door sleeps in poll() until a local key or the serial line's receiver
// wakes it. Before every wait what the line gathered goes out and the local screen is brought
// up to date.
#pragma once

#include "scrawlix/machine/services.h"

namespace hw {

namespace host {
// A descriptor that becomes readable once signal_line_wake() has been called; made on first
// use, kept for the whole run. Any thread may signal; the waiter drains it.
int line_wake_fd();
void signal_line_wake();
} // namespace host

class HostConsole;
class HostKeyboard;

class HostWaiter : public Waiter {
public:
    // `line`: what it has gathered goes out before every wait. `console`: its socket for
    // attaching consoles wakes the wait too.
    HostWaiter(HostKeyboard& keyboard, Display& display, Line& line,
               HostConsole* console = nullptr);
    // Returns at once when a key already waits. A hung-up keyboard is dropped from the wait,
    // which then only sleeps. The wait is cut short for the key decoder's pending ESC and,
    // to a quarter second, while a console needs tending; otherwise `ms` is the door's own.
    void wait_input(int ms) override;
    // Keys are left waiting; a console that connects meanwhile is answered.
    void sleep(int ms) override;

private:
    HostKeyboard& keyboard_;
    Display& display_;
    Line& line_;
    HostConsole* console_;
};

} // namespace hw
