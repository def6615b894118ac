// scrawlix: the graffiti wall door. Started by the BBS in the door directory; the arguments a
// BBS passes its doors are ignored. Always ends with exit code 0.
#include "wall/door.h"

#include "scrawlix/kit.h"

#include "scrawlix_version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Exactly this one argument: the version, and nothing else is touched.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("scrawlix %s\n", SCRAWLIX_VERSION);
        return 0;
    }
    return RUNDOOR(wall::main_flow);
}
