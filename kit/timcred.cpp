#include "kit/timcred.h"

#include "kit/gettime.h"
#include "kit/telvine.h"

#include <cmath>
#include <limits>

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
    Long now = GETTIME();
    double elapsed =
        static_cast<Long>(static_cast<uint32_t>(now) - static_cast<uint32_t>(interval_start));
    double credited = std::nearbyint(static_cast<double>(Session.TimeAdjust) + elapsed / 60.0);
    const double lo = std::numeric_limits<Long>::min(), hi = std::numeric_limits<Long>::max();
    Session.TimeAdjust = static_cast<Long>(credited < lo ? lo : credited > hi ? hi : credited);
    TIMELEFT();
}
