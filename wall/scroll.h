// The sysop's external program SCROLL, run before every append to the wall.
#pragma once

namespace wall {

// Runs "SCROLL" through the command interpreter and waits for it. What it writes is shown in
// the local window only, never sent to the caller; its line ends (a lone LF, as host programs
// write them) are shown as CR LF. Its exit status is not looked at, so a missing or failing
// SCROLL shows only what the interpreter says about it. Raises 5 (7 when memory is short) when
// the interpreter itself cannot be started.
void run_scroll();

} // namespace wall
