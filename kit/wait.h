#pragma once
#include "kit/session.h"
// Returns when the clock has advanced by at least n seconds; sleeps between readings.
void WAIT(int n);
