// The page prompts: MORE during a file display, and the press-any-key pause.
#include "scrawlix/gettime.h"
#include "scrawlix/telvine.h"

#include "scrawlix/machine/serial.h"

namespace {
const Text MorePromptColour = "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN"
                              "\x1b[33m]o, [\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR"
                              "\x1b[33m]edisplay\x1b[0m ";
const Text MorePromptPlain = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";
const Text PausePromptColour = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
const Text PausePromptPlain = "Press [Any Key] To Continue ";
constexpr int MorePromptLength = 45;
constexpr int PausePromptLength = 28;

// The sysop keys that act while output runs, by scan code: Home, End, PgDn, PgUp, F1-F10.
bool sysop_key_during_output(int scan) {
    return scan == 71 || scan == 79 || scan == 81 || scan == 73 || (scan >= 59 && scan <= 68);
}

void erase_prompt(int length) {
    if (Session.GraphicsMode != 0)
        ANSIOUT("\x1b[" + std::to_string(length) + "D\x1b[K");
    else
        ERASECHARS(length);
    ANSIOUT("\x1b[0;1;33m");
}

int16_t wait_key() {
    IDLECHECK();
    int16_t k = GETKEY();
    if (k == KeyNone) IDLEWAIT();
    return k;
}
} // namespace

void MORECHECK() {
    ++Session.LineCount;
    // In a chat its own bursts take every key of both sides, so none is taken here and lost.
    if (!Session.InChat && sysop_key_during_output(KEYPEEK() >> 8)) GETKEY();
    if (Session.LineCount < Session.PageLength) return;

    Session.LineCount = 0;
    if (Session.PageLength == 0) Session.NonStop = 1;
    if (Session.NonStop && !Session.InChat && PEEKINPUT() != 0) {
        int key = -1;
        if (KEYPEEK() != 0) key = KEYREAD();
        if (Session.LocalMode == 0 && !COMEMPTY()) key = COMGETCH();
        if (key == 11 || key == 24) Session.NonStop = 0;
    }
    if (Session.NonStop) return;

    Session.LastKeyTime = GETTIME();
    if (Session.PagingEnabled == 0) return;
    CURSORSHAPE(1);
    if (Session.DisplayMode == 2) {
        PAUSE();
        CURSORSHAPE(0);
        return;
    }
    DISPLAY(Session.GraphicsMode ? MorePromptColour : MorePromptPlain, 0, 0);
    int16_t k;
    do k = wait_key();
    while (k != 13 && k != 'Y' && k != 'N' && k != 'C' && k != ' ' && k != 'R');
    erase_prompt(MorePromptLength);
    if (k == 'N') {
        NEWLINE(1);
        Session.StopRequest = 1;
        Session.NonStop = 0;
    } else if (k == 'C') {
        Session.NonStop = 1;
    } else if (k == 'R') {
        Session.RedisplayRequest = 1;
    }
    CURSORSHAPE(0);
}

void PAUSE() {
    DISPLAY(Session.GraphicsMode ? PausePromptColour : PausePromptPlain, 0, 0);
    Session.LastKeyTime = GETTIME();
    int16_t k;
    do k = wait_key();
    while (!((k >= 32 && k <= 126) || k == 11 || k == 24 || k == 13));
    erase_prompt(PausePromptLength);
}
