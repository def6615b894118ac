// The command interpreter on Linux.
//
// - A command (the DOS tail "/C command", as for SCROLL) runs through the program named by
//   COMSPEC when it is set and not empty, else /bin/sh, as system() does: SHELL is the login
//   shell of the door's user, which for a service account refuses to run anything.
// - The sysop's interactive shell (the empty tail) takes COMSPEC, else SHELL, else /bin/sh.
// - A name without a slash is looked for on PATH. Any other tail is split at blanks into the
//   interpreter's arguments.
#pragma once

#include "hw/machine/services.h"

namespace hw {

class HostDisplay;

class HostShell : public Shell {
public:
    // `display`: drawn on while a command's output comes; none (tests): no frame is drawn.
    explicit HostShell(HostDisplay* display = nullptr) : display_(display) {}

    // The child stays in the door's process group, with the default actions for the signals
    // the door may ignore or catch, and an empty signal mask. A command's stdin is /dev/null
    // and its stdout and stderr are one pipe, handed to `output` as the bytes come, while
    // frames go on being drawn. The door waits for the interpreter itself, never for what it
    // leaves running: once it has ended, what is already in the pipe is handed on and the pipe
    // is closed. An interactive shell runs on the door's own standard input and output.
    Result run(const std::string& tail,
               const std::function<void(const char*, size_t)>& output) override;

private:
    HostDisplay* display_;
};

} // namespace hw
