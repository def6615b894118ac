// Key input: one key without waiting, the idle guard and the line editor.
#include "scrawlix/dochat.h"
#include "scrawlix/dosshell.h"
#include "scrawlix/gettime.h"
#include "scrawlix/leave.h"
#include "scrawlix/logline.h"
#include "scrawlix/status.h"
#include "scrawlix/telvine.h"
#include "scrawlix/wait.h"

#include "hw/sysop.h"
#include "scrawlix/machine/serial.h"
#include "scrawlix/machine/services.h"

namespace {
constexpr Long IdleLimit = 240; // seconds; more than this without a key ends the session
constexpr int TimeStep = 5;     // minutes per press of Up or Down

int fold(int k) {
    return k >= 'a' && k <= 'z' ? k - 32 : k;
}
} // namespace

static int16_t take_local_key();

// The caller is sent back to the BBS: the notice in red after two line ends, then `colour`,
// two seconds, and LEAVE. The notice's line end goes through MORECHECK, and at a page length of
// 1 or below 0 it is a page end itself: with paging on it would stop for a new prompt (after
// the idle guard's notice one whose wait renews LastKeyTime and comes back to the guard 240
// seconds later, one level deeper each time, until the time limit ends the call; after F8 a
// MORE prompt for a caller being thrown out). From here to the end no page stops.
[[noreturn]] static void leave_after_notice(const Text& notice, const Text& colour) {
    kit::begin_ending();
    Session.PagingEnabled = 0;
    ANSIOUT("\x1b[0;1;31m");
    DISPLAY(Session.CrLf + Session.CrLf + notice, 1, 1);
    if (!colour.empty()) ANSIOUT(colour);
    WAIT(2);
    LEAVE();
}

void IDLEWAIT() {
    hw::machine().waiter->wait_input(kit::idle_wait_ms());
    // A line that hung up while the door waited wakes the wait: the session ends here, not
    // when the idle guard speaks.
    hw::watch_carrier();
}

int16_t kit::getkey_local() {
    CLOCKTICK();
    TIMELEFT();
    return take_local_key();
}

int16_t GETKEY() {
    CLOCKTICK();
    TIMELEFT();
    // The caller's side first; local keys stay waiting while bytes from the caller do.
    if (Session.LocalMode == 0 && !COMEMPTY()) {
        int byte = COMGETCH();
        if (byte <= 0) return KeyNone; // a NUL is no key
        if (Session.KeepCase || Session.InChat) return static_cast<int16_t>(byte);
        return static_cast<int16_t>(fold(byte));
    }
    return take_local_key();
}

// The waiting local key, taken and acted on by the first row of the hot-key table that matches.
static int16_t take_local_key() {
    if (KEYPEEK() == 0) return KeyNone;
    int16_t k = KEYREAD();
    switch (k) {
    case 27:
        return 27;
    case KeyF5:
        // The shell needs the door's own terminal; from a console attached from elsewhere F5
        // does nothing.
        if (!hw::sysop_shell_possible()) return KeyNone;
        DOSSHELL();
        return 13;
    case KeyF8:
        kit::log_reason("sent back to the BBS by the sysop (F8)");
        leave_after_notice("Returning You To The BBS", "");
    case KeyF10:
        if (Session.InChat) return KeyNone; // no second chat
        DOCHAT();
        return 13;
    case KeyCtrlF10:
        return KeyCtrlF10;
    case KeyHome:
        STATUS(ViewUserInfo);
        return KeyStatusSwitched;
    case KeyEnd:
        STATUS(ViewKeysHelp);
        return KeyStatusSwitched;
    case KeyPgDn:
        STATUS(ViewCaller);
        return KeyStatusSwitched;
    case KeyUp:
        Session.TimeAdjust += TimeStep;
        return KeyNone;
    case KeyDown:
        Session.TimeAdjust -= TimeStep;
        return KeyNone;
    default:
        break;
    }
    if (Session.InChat || Session.KeepCase) return k;
    return static_cast<int16_t>(fold(k));
}

[[noreturn]] static void idle_ending() {
    kit::log_reason("idle, no key for 4 minutes");
    leave_after_notice("No Response In 4 Minutes!", "\x1b[0;1;33m");
}

void IDLECHECK() {
    Session.ClockNow = GETTIME();
    if (kit::seconds_between(Session.ClockNow, Session.LastKeyTime) > IdleLimit) idle_ending();
    TIMELEFT();
}

void kit::held_send(int64_t held_ms) {
    // No idle guard and no time limit in a chat, as at a key poll.
    if (Session.InChat) return;
    const bool idle = held_ms > int64_t{IdleLimit} * 1000;
    // The time limit holds from the session's first key poll on (TIMELEFT has run).
    const bool expired = Session.WarnState != 0 && kit::minutes_left(GETTIME()) <= 0;
    if (!idle && !expired) return;
    // The ending begins here: its notice and the close go on without a caller who reads
    // nothing.
    kit::begin_ending();
    if (idle) idle_ending();
    TIMELEFT();
}

void GETLINE(Text& buffer) {
    ANSIOUT("\x1b[0;1;37m");
    const size_t max = buffer.size();
    size_t pos = 0;
    for (;;) {
        Session.LastKeyTime = GETTIME();
        int16_t k = GETKEY();
        while (k == KeyNone) {
            IDLECHECK();
            IDLEWAIT();
            k = GETKEY();
        }
        if (k == KeyStatusSwitched) {
            ANSIOUT("\x1b[0;1;37m");
            continue;
        }
        if (k == 13) break;
        // DEL is what the Backspace key of today's terminals sends: it erases as BS does.
        if (k == 8 || k == 127) {
            if (pos > 0) {
                ERASECHARS(1);
                --pos;
                buffer[pos] = ' ';
            }
            continue;
        }
        if (pos < max && k >= 32 && k <= 126) {
            if (!Session.KeepCase) k = static_cast<int16_t>(fold(k));
            buffer[pos] = static_cast<char>(k);
            LOCALWRITE(Text(1, static_cast<char>(k)));
            ++pos;
        }
    }
    buffer = CLEANSTR(buffer);
    NEWLINE(1);
}

Text CLEANSTR(const Text& text) {
    Text copy = text;
    if (!copy.empty() && copy.back() == '\0') copy.back() = ' ';
    size_t end = copy.find_last_not_of(' ');
    copy.erase(end == Text::npos ? 0 : end + 1);
    return copy;
}
