// The time limit, the five-minute warning and the status bar's clock, all driven from the
// key polls.
#include "kit/gettime.h"
#include "kit/leave.h"
#include "kit/logline.h"
#include "kit/status.h"
#include "kit/telvine.h"

#include <algorithm>

namespace {
bool clock_started = false;
Long last_refresh = 0;
} // namespace

void kit::telvine_reset() {
    clock_started = false;
    last_refresh = 0;
}

Long kit::minutes_left(Long now) {
    // The grant and the adjustment are summed in 32 bits: a grant near the top of the int
    // range plus the sysop's Up arrow must not wrap negative and end the session.
    const double granted = static_cast<double>(Session.MinutesLeft) + Session.TimeAdjust;
    return kit::whole_minutes(granted - kit::seconds_between(now, Session.SessionStart) / 60.0);
}

void TIMELEFT() {
    if (Session.InChat) return;
    if (Session.LocalMode != 1 && Session.WarnState == 0) Session.WarnState = 1;
    Session.ClockNow = GETTIME();
    const Long minutes = kit::minutes_left(Session.ClockNow);
    Session.MinutesRemaining = static_cast<Int>(std::clamp<Long>(minutes, -32768, 32767));
    if (minutes <= 0) {
        kit::begin_ending();
        ANSIOUT("\x1b[0;1;31m");
        LOCALWRITE(Session.ExpiredMsg);
        ANSIOUT("\x1b[0;1;33m");
        kit::log_reason("time expired");
        LEAVE();
    }
    if (minutes <= 5 && Session.WarnState == 1) {
        Session.WarnState = 2;
        LOCALWRITE(Session.FiveMinuteMsg);
    }
}

void CLOCKTICK() {
    kit::status_follow_console();
    Long now = GETTIME();
    if (!clock_started) {
        last_refresh = GETTIME();
        clock_started = true;
        return;
    }
    if (!Session.UserInfoShown) return;
    if (kit::seconds_between(now, last_refresh) < 60) return;
    last_refresh = GETTIME();
    Text hhmm = kit::hhmm_now();
    int16_t saved = GETCURSOR();
    SETCURSOR(0x174A); // row 24, column 75
    WRITEAT(hhmm);
    SETCURSOR(saved);
}
