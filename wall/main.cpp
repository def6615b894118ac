// scrawlix: the graffiti wall door. Started by the BBS in the door directory, no arguments;
// always ends with exit code 0.
#include "wall/door.h"

#include "hw/host/host_machine.h"
#include "hw/machine/services.h"

int main() {
    try {
        hw::HostMachine host;
        hw::install(host.services());
        wall::run_door();
        host.final_frame();
    } catch (...) {
        // Nothing may change the exit code the BBS sees.
    }
    return 0;
}
