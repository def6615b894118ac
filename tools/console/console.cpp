// scrawlix-console: the sysop's console for a door that runs headless.
//   scrawlix-console [DOOR_DIRECTORY]    attaches this terminal to the session running there
//                                        (default: the current directory); Ctrl-] detaches
//   scrawlix-console --list [DIRECTORY]  lists the sessions in the door directories below
//   scrawlix-console --version
// Exit status 0 after a detach or the session's end, 1 when there was nothing to attach to or
// to list, 2 for a wrong command line.
#include "tools/console/attach.h"
#include "tools/console/session_list.h"

#include "scrawlix_version.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: scrawlix-console [DOOR_DIRECTORY]\n"
                 "       scrawlix-console --list [DIRECTORY]\n"
                 "       scrawlix-console --version\n"
                 "Attaches this terminal to the door session running in DOOR_DIRECTORY (the\n"
                 "current directory when not given): its screen and its sysop keys. Ctrl-]\n"
                 "detaches and leaves the session running. --list shows the sessions running\n"
                 "in the door directories below DIRECTORY, with node, caller and minutes left.\n"
                 "Only a socket served by its directory's owner or root is used.\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        usage(stdout);
        return 0;
    }
    if (first == "--version" && argc == 2) {
        std::printf("scrawlix-console %s\n", SCRAWLIX_VERSION);
        return 0;
    }
    if (first == "--list") {
        if (argc > 3) {
            usage(stderr);
            return 2;
        }
        return console_tool::list_sessions(argc > 2 ? argv[2] : ".");
    }
    if (argc > 2 || (first.size() > 1 && first[0] == '-')) {
        usage(stderr);
        return 2;
    }
    return console_tool::attach(argc > 1 ? first : ".");
}
