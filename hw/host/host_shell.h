// The command interpreter on Linux.
//
// - A command (the DOS tail "/C command", as for SCROLL) runs through the program named by
//   COMSPEC when it is set and not empty, else /bin/sh, as system() does: SHELL is the login
//   shell of the door's user, which for a service account refuses to run anything.
// - The sysop's interactive shell (the empty tail) takes COMSPEC, else SHELL, else /bin/sh.
// - A name without a slash is looked for on PATH. Any other tail is split at blanks into the
//   interpreter's arguments.
#pragma once

#include "scrawlix/machine/services.h"

namespace hw {

class HostConsole;
class HostDisplay;

class HostShell : public Shell {
public:
    // `console`: where an interactive shell may run (only on the sysop's own terminal);
    // `display`: drawn on while a command's output comes. Without them (tests) an interactive
    // shell runs as on a console that is no terminal, and no frame is drawn.
    explicit HostShell(HostConsole* console = nullptr, HostDisplay* display = nullptr)
        : console_(console), display_(display) {}

    // The child gets the default actions for the signals the door ignores or catches, and an
    // empty signal mask.
    //
    // A command (and an interactive shell while the console is not the sysop's terminal:
    // headless, dark or another device) stays in the door's process group; its stdin is
    // /dev/null and its stdout and stderr are one pipe, handed to `output` as the bytes come,
    // while frames go on being drawn. The door waits for the interpreter itself, never for what
    // it leaves running: once it has ended, what is already in the pipe is handed on and the
    // pipe is closed.
    //
    // An interactive shell on the sysop's terminal gets the terminal in its own settings, as
    // stdin, stdout and stderr, in a process group of its own that is the terminal's foreground
    // group while it runs. The door ignores SIGINT, SIGQUIT, SIGTSTP and SIGTTOU meanwhile, so
    // the sysop's Ctrl-C, Ctrl-\ and Ctrl-Z reach the shell alone; a shell that stops is given
    // the terminal again and continued. Afterwards the terminal is the door's again, in its
    // settings, and the next frame is drawn whole.
    Result run(const std::string& tail,
               const std::function<void(const char*, size_t)>& output) override;

private:
    HostConsole* console_;
    HostDisplay* display_;
};

} // namespace hw
