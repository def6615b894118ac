// scrawlix-wall: list, remove and restore marks, show the wall on the web, check a door
// directory, set up nodes.
//   scrawlix-wall COMMAND [OPTIONS] [ARGUMENTS]
//   scrawlix-wall --help | --version
#include "tools/wall/commands.h"

#include "scrawlix_version.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char* name;
    int (*run)(const wall_tool::Args&);
    const char* summary;
};

constexpr Command Commands[] = {
    {"list", wall_tool::list_command, "the marks on the wall, oldest first"},
    {"remove", wall_tool::remove_command, "take marks off the wall (kept in SKRIBO.DEL)"},
    {"restore", wall_tool::restore_command, "put a removed mark back"},
    {"html", wall_tool::html_command, "the wall as an HTML page"},
    {"png", wall_tool::png_command, "the wall as a PNG picture"},
    {"check", wall_tool::check_command, "check a door directory as the door would read it"},
    {"setup", wall_tool::setup_command, "make the door directories of N nodes"},
    {"ftn", wall_tool::ftn_command, "carry marks over an FTN echo (export, import, sync)"},
};

void usage(std::FILE* to) {
    std::fprintf(to, "usage: scrawlix-wall COMMAND [OPTIONS] [ARGUMENTS]\n"
                     "       scrawlix-wall COMMAND --help\n\ncommands:\n");
    for (const Command& c : Commands) std::fprintf(to, "  %-8s %s\n", c.name, c.summary);
}

} // namespace

int main(int argc, char** argv) {
    // A file size limit is a failed write (EFBIG) that a rewrite undoes, not a kill halfway.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("scrawlix-wall %s\n", SCRAWLIX_VERSION);
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        usage(stdout);
        return 0;
    }
    for (const Command& c : Commands) {
        if (std::strcmp(argv[1], c.name) == 0) return c.run(wall_tool::Args(argv + 1, argv + argc));
    }
    std::fprintf(stderr, "scrawlix-wall: no command \"%s\"\n", argv[1]);
    usage(stderr);
    return 2;
}
