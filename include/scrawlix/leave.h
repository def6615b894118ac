#pragma once
#include "scrawlix/session.h"
// The orderly return to the BBS. Does not return.
[[noreturn]] void LEAVE();

namespace kit {
// An ending (the time limit's, the idle guard's, F8's, the error exit, a lost carrier, LEAVE)
// begins: from here no send waits on a caller who reads nothing, and so the check of a held
// send never starts another ending inside this one; and where the caller is still there, a
// hang-up from here on leaves the ending as it began (its pauses do not look at the carrier,
// and its last output to a line that has gone is dropped). Called first by every ending; more
// calls change nothing.
void begin_ending();
} // namespace kit
