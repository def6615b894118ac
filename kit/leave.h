#pragma once
#include "kit/session.h"
// The orderly return to the BBS. Does not return.
[[noreturn]] void LEAVE();
