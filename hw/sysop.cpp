#include "hw/sysop.h"

#include "scrawlix/machine/services.h"

namespace hw {

bool sysop_shell_possible() {
    SysopConsole* console = machine().sysop;
    return console == nullptr || console->shell_possible();
}

bool sysop_keyboard_present() {
    SysopConsole* console = machine().sysop;
    return console == nullptr || console->keyboard_present();
}

void sysop_session_ending(const std::string& why) {
    if (SysopConsole* console = machine().sysop) console->session_ending(why);
}

} // namespace hw
