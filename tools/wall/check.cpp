// scrawlix-wall check [DOOR_DIRECTORY]: reads the door directory (the current one unless named)
// as the door would at the start of a call and prints what is wrong, with what the door would
// say and what to do. Exit 0 when a call would start, 1 when not, 2 for bad arguments. The work
// is in check_*.cpp, a library the tests call too.
#include "tools/wall/check_door.h"
#include "tools/wall/commands.h"

namespace wall_tool {

int check_command(const Args& args) {
    return run_check(args);
}

} // namespace wall_tool
