#include "hw/machine/ansi_console.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <utility>

namespace hw {

namespace {
Machine installed;
ScreenModel the_screen;
AnsiConsole the_console(the_screen);
} // namespace

void install(const Machine& m) {
    installed = m;
    the_screen = ScreenModel{};
    the_console.reset();
}

Machine& machine() {
    return installed;
}
ScreenModel& screen() {
    return the_screen;
}
AnsiConsole& console() {
    return the_console;
}

void end_process(Ending how) {
    throw ProcessEnd{how};
}
void raise_error(int number, std::string detail) {
    throw DosError{number, std::move(detail)};
}

} // namespace hw
