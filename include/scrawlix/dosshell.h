// The sysop's shell: the command interpreter on the local console while the caller waits on
// line, and back to the door's own drive and directory afterwards.
#pragma once

#include "scrawlix/session.h"

// Runs the interpreter interactively until the sysop leaves it; GETKEY runs this for F5 and
// then gives CR. The minutes it takes are given back to the caller.
void DOSSHELL();
