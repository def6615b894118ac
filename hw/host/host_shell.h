// The command interpreter on Linux. The program is the one named by COMSPEC when it is set and
// not empty, else by SHELL, else /bin/sh; a name without a slash is looked for on PATH.
// The DOS tail "/C command" runs the command through the interpreter's -c; an empty tail runs
// the interpreter on the door's own terminal; any other tail is split at blanks into its
// arguments.
#pragma once

#include "hw/machine/services.h"

namespace hw {

class HostShell : public Shell {
public:
    // The child stays in the door's process group, with the default actions for the signals
    // the door may ignore or catch. A command's stdin is /dev/null and its stdout and stderr
    // are one pipe, handed to `output` as the bytes come.
    Result run(const std::string& tail,
               const std::function<void(const char*, size_t)>& output) override;
};

} // namespace hw
