// The time limit, the five-minute warning and the status bar's clock, all driven from the
// key polls.
#include "scrawlix/gettime.h"
#include "scrawlix/leave.h"
#include "scrawlix/logline.h"
#include "scrawlix/status.h"
#include "scrawlix/telvine.h"

#include "hw/sysop.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/serial.h"

#include <algorithm>
#include <cstdint>
#include <limits>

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

namespace {

// The longest a waiting door sleeps when nothing is due sooner: a safety net only, since every
// waiting loop has its deadlines (the idle guard's is at most 241 seconds away).
constexpr int LongestSleepMs = 60000;

// How many seconds after `now` the reading comes at which `minutes_left` first gives at most
// `limit`; -1 when none comes within `horizon` seconds. The minutes only fall as the clock runs, so
// a search in halves finds it.
int64_t first_reading_at_most(Long now, Long limit, int64_t horizon) {
    if (kit::minutes_left(static_cast<Long>(now + horizon)) > limit) return -1;
    int64_t lo = 0, hi = horizon; // minutes_left(now + hi) <= limit
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (kit::minutes_left(static_cast<Long>(now + mid)) <= limit)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

} // namespace

int kit::idle_wait_ms() {
    // A byte from the caller waits already (the poll before took a NUL, which is no key, or the
    // sysop's key went first): the loop looks again at once; a wait would sleep on it, since the
    // line woke the door for it before.
    if (Session.LocalMode == 0 && COMEMPTY() == 0) return 0;
    // Likewise a local key: the loop takes one key a pass, and the keys pressed together (two
    // Downs, a sequence the decoder gave as several words) came with the one wake-up before.
    if (KEYPEEK() != 0) return 0;
    const hw::LocalTime t = hw::dos_now();
    const Long floor = kit::clock_reading(t.year, t.month, t.day, t.hour, t.minute, t.second, 0);
    const Long now = kit::clock_reading(t);
    // Seconds from now to the next reading that matters. One due at or before `now` has not
    // been acted on: output since the loop's last poll (the five-minute warning takes more than
    // a second at 300 bit/s) brought it, and the loop looks again at once.
    int64_t due = -1;
    bool overdue = false;
    const auto consider = [&due, &overdue](int64_t seconds) {
        if (seconds <= 0) overdue = true;
        if (due < 0 || seconds < due) due = seconds;
    };
    if (!Session.InChat) {
        // The minutes changed under the last poll (the sysop's Up or Down, which give no key):
        // the loop's next poll brings the time limit up to date first.
        if (std::clamp<Long>(kit::minutes_left(now), -32768, 32767) != Session.MinutesRemaining)
            return 1;
        // The idle guard speaks once more than 240 seconds have passed.
        consider(kit::seconds_between(Session.LastKeyTime, now) + 241);
        // The next change of the minutes left: what the status bar and a console's query show,
        // and with it the five-minute warning and the end of the time limit.
        const Long minutes = kit::minutes_left(now);
        if (minutes > std::numeric_limits<Long>::min())
            consider(first_reading_at_most(now, minutes - 1, LongestSleepMs / 1000 + 1));
    }
    // The status bar's clock, only while a screen is looked at: the door's own terminal or an
    // attached console, where the sysop's keyboard is.
    // The chat's loop polls no clock while nobody types: its status clock waits for the next
    // key, as before, and is only a deadline ahead.
    if (clock_started && Session.UserInfoShown && hw::sysop_keyboard_present()) {
        const int64_t refresh = kit::seconds_between(last_refresh, now) + 60;
        if (refresh > 0 || !Session.InChat) consider(refresh);
    }
    if (overdue) return 0;
    int64_t ms = LongestSleepMs;
    if (due > 0) {
        // The reading `now + due` comes once the hundredths of the second before it pass 50;
        // a few milliseconds more, so the poll after the wait finds it there.
        const int64_t until = (int64_t{kit::seconds_between(now, floor)} + due) * 1000 - 500 -
                              int64_t{t.hundredths} * 10 + 5;
        ms = std::clamp<int64_t>(until, 1, LongestSleepMs);
    }
    // A line with modem lines is looked at for its carrier at least once a second.
    if (hw::carrier_needs_looks()) ms = std::min<int64_t>(ms, 1000);
    return static_cast<int>(ms);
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
