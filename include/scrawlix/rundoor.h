// A door's start on Linux, and the ways its run ends: RUNDOOR sets the machine up from the
// environment and the wiring (the caller's line, the sysop's console, the log) and runs the door
// on it; ERRORTRAP is the error exit every failure that is not handled where it arises ends in.
#pragma once

#include "scrawlix/machine/ending.h"

#include <functional>

// The number of the error being handled, for ERRORTRAP.
extern int ErrorNumber;

// The error exit: writes the error's number to both sides ("Error in Module TELVINE. Error # ="),
// waits 5 seconds, releases the line, ends the run. Never returns.
[[noreturn]] void ERRORTRAP();

// The whole run of a door on this machine, for main: sets the machine up from the environment
// (SCRAWLIX_COM1, SCRAWLIX_COM2, SCRAWLIX_CHARSET, SCRAWLIX_CONSOLE, SCRAWLIX_LOG and the rest),
// runs `door` from a fresh session record until it ends (LEAVE, LOSTCARRIER, ERRORTRAP or a
// start-up failure: every ending unwinds back here, and so does an error, through ERRORTRAP),
// draws the last frame of the sysop's console and gives the terminal back. Gives the exit code
// main returns, always 0: nothing may change the exit code the BBS sees.
int RUNDOOR(const std::function<void()>& door);

namespace kit {
// `body` as a whole door run from a fresh session record on the machine installed: every error
// it raises ends in ERRORTRAP, and every ending unwinds back here. Gives how the run ended. A
// body that returns ends as LEAVE's orderly return would, without LEAVE's goodbye.
hw::Ending run_guarded(const std::function<void()>& body);
} // namespace kit
