// What the sysop's console allows where it is now.
#pragma once

#include <string>

namespace hw {

// Whether the sysop's shell can run on the local console: only on the door's own terminal, not
// on a console attached from elsewhere (scrawlix-console), which has no terminal to lend it.
bool sysop_shell_possible();

// Whether a sysop's keyboard is there now; false once the attached console has gone or the
// door's terminal has hung up, and in a headless session with no console attached.
bool sysop_keyboard_present();

// The session's ending has begun, for the reason `why` (the session log's words): an attached
// console is told it as the door lets it go.
void sysop_session_ending(const std::string& why);

} // namespace hw
