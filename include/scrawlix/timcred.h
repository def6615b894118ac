#pragma once
#include "scrawlix/session.h"
// Mode 1 starts a credit interval; any other mode credits its minutes to TimeAdjust.
void TIMCRED(int mode);
namespace kit {
void timcred_reset();
}
