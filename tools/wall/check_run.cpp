// The arguments of scrawlix-wall check, its help and its report on standard output.
#include "tools/wall/check_door.h"

#include "hw/log.h"

#include <cstdio>
#include <filesystem>

namespace wall_tool {

namespace {

const char* const Usage = "usage: scrawlix-wall check [DOOR_DIRECTORY]\n";
const char* const Help =
    "usage: scrawlix-wall check [DOOR_DIRECTORY]\n"
    "\n"
    "Reads the door directory (the current one unless named) as the door reads it at the start\n"
    "of a call, in the environment the check runs in (run it as the BBS's user, with the BBS's\n"
    "SCRAWLIX_* settings): DOOR.CNF, the drop file in the directory it names (DOOR.SYS, else\n"
    "DOOR32.SYS, DORINFOn.DEF or CHAIN.TXT), door.sys in the door directory, DUMMYLOK.DAT\n"
    "when the record-locking test is on, the wiring of the caller's line\n"
    "(SCRAWLIX_COM1, SCRAWLIX_COM2), the wall SKRIBO.ASC and its directory, SCROLL, COMSPEC,\n"
    "SCRAWLIX_CHARSET, SCRAWLIX_CONSOLE, SCRAWLIX_LOG and the console socket's directory.\n"
    "Each problem is printed with what the door would show (its start-up message or its error\n"
    "number) and what to do.\n"
    "\n"
    "Exit status: 0 a call would start, 1 it would not (or would end in the error exit),\n"
    "2 bad arguments.\n";

} // namespace

int run_check(const std::vector<std::string>& args) {
    std::string dir = ".";
    bool named = false, options_end = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!options_end && a == "--") {
            options_end = true;
        } else if (!options_end && (a == "--help" || a == "-h")) {
            std::fputs(Help, stdout);
            return 0;
        } else if (!options_end && !a.empty() && a[0] == '-') {
            std::fprintf(stderr, "scrawlix-wall check: no option \"%s\"\n%s",
                         hw::log_visible(a).c_str(), Usage);
            return 2;
        } else if (named) {
            std::fprintf(stderr, "scrawlix-wall check: one door directory at most\n%s", Usage);
            return 2;
        } else {
            dir = a;
            named = true;
        }
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "scrawlix-wall check: %s is no directory\n",
                     hw::log_visible(dir).c_str());
        return 2;
    }
    const std::vector<Finding> findings = check_door(dir);
    std::printf("Door directory %s\n%s",
                hw::log_visible(std::filesystem::canonical(dir, ec).string()).c_str(),
                report(findings).c_str());
    return call_would_start(findings) ? 0 : 1;
}

} // namespace wall_tool
