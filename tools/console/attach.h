// The console tool's attach: this terminal becomes the sysop's console of the session in a door
// directory until Ctrl-] (or the end of the session, a closed terminal, a signal), and is given
// back as it was. Nothing the tool does ends or stops the door.
#pragma once

#include <string>

namespace console_tool {

// The exit status: 0 after a detach or the session's end, 1 when it could not attach.
int attach(const std::string& door_dir);

} // namespace console_tool
