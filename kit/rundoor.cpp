// RUNDOOR: the Linux machine set up, installed, and the door run on it.
#include "scrawlix/rundoor.h"

#include "scrawlix/session.h"

#include "hw/host/host_machine.h"
#include "scrawlix/machine/services.h"

int RUNDOOR(const std::function<void()>& door) {
    try {
        hw::HostMachine host;
        // What scrawlix-console --list shows of the session.
        host.set_session_summary([] {
            return hw::host::console::SessionSummary{Session.NodeNumber, Session.UserName,
                                                     Session.MinutesRemaining};
        });
        hw::install(host.services());
        kit::run_guarded(door);
        host.final_frame();
    } catch (...) {
        // Nothing may change the exit code the BBS sees.
    }
    return 0;
}
