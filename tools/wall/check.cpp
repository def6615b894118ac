// scrawlix-wall check: not built yet.
#include "tools/wall/commands.h"

#include <cstdio>

namespace wall_tool {

int check_command(const Args& args) {
    std::fprintf(stderr, "scrawlix-wall %s: not available yet\n", args[0].c_str());
    return 1;
}

} // namespace wall_tool
