#include "hw/sysop.h"

#include "hw/machine/services.h"

namespace hw {

bool sysop_shell_possible() {
    SysopConsole* console = machine().sysop;
    return console == nullptr || console->shell_possible();
}

} // namespace hw
