#include "scrawlix/timcred.h"

#include "scrawlix/gettime.h"
#include "scrawlix/telvine.h"

namespace {
Long interval_start = 0;
}

void kit::timcred_reset() {
    interval_start = 0;
}

void TIMCRED(int mode) {
    if (mode == 1) {
        interval_start = GETTIME();
        return;
    }
    const double elapsed = kit::seconds_between(GETTIME(), interval_start);
    Session.TimeAdjust = kit::whole_minutes(Session.TimeAdjust + elapsed / 60.0);
    TIMELEFT();
}
