// scrawlix: the graffiti wall door. Started by the BBS in the door directory; the arguments a
// BBS passes its doors are ignored. Always ends with exit code 0.
#include "wall/door.h"

#include "hw/host/host_machine.h"
#include "scrawlix/machine/services.h"
#include "scrawlix/session.h"

#include "scrawlix_version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Exactly this one argument: the version, and nothing else is touched.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("scrawlix %s\n", SCRAWLIX_VERSION);
        return 0;
    }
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
