// scrawlix: the graffiti wall door. Started by the BBS in the door directory, no arguments;
// always ends with exit code 0.
#include "wall/door.h"

#include "hw/host/host_machine.h"
#include "hw/machine/services.h"
#include "kit/session.h"

int main() {
    try {
        hw::HostMachine host;
        // What scrawlix-console --list shows of the session.
        host.set_session_summary([] {
            return hw::host::console::SessionSummary{Session.NodeNumber, Session.UserName,
                                                     Session.MinutesRemaining};
        });
        hw::install(host.services());
        wall::run_door();
        host.final_frame();
    } catch (...) {
        // Nothing may change the exit code the BBS sees.
    }
    return 0;
}
