#pragma once
#include "scrawlix/session.h"
// The caller's carrier is gone: stop at once. Does not return.
[[noreturn]] void LOSTCARRIER();
