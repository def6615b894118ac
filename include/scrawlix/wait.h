#pragma once
#include "scrawlix/session.h"
// Returns when the clock has advanced by at least n seconds; sleeps between readings. A caller's
// line found gone after a sleep ends the session through LOSTCARRIER.
void WAIT(int n);
