// The kit's core module: output primitives, key input and the line editor, the paging
// prompts, the time limit and the status clock.
#pragma once

#include "scrawlix/session.h"

#include "scrawlix/machine/bios.h"
#include "scrawlix/machine/localcon.h"

// Output primitives (telvine/output.cpp).
void ANSIOUT(const Text& text); // only when GraphicsMode is non-zero
void ERASECHARS(int n);         // max(n, 1) times BS, blank, BS in one write
void CLEARSCR();                // local window, then the caller's screen
void NEWLINE(int n);            // max(n, 1) times CrLf, each followed by MORECHECK
void DISPLAY(const Text& text, int bell, int line_end);
// What the caller receives right after every clear screen, also one a displayed file holds:
// the cursor home. The PC's ANSI driver homes on ESC "[2J" by itself, VT-style terminals (xterm,
// tmux, PuTTY, every Linux console) do not, so without it the next text would be drawn wherever
// the cursor stood. On the PC's kind of terminal it changes nothing.
inline const Text CallerHome = "\x1b[H";

// Key input (telvine/keys.cpp).
constexpr int16_t KeyNone = 0;
constexpr int16_t KeyStatusSwitched = -2;
constexpr int16_t KeyF1 = 315, KeyF5 = 319, KeyF8 = 322, KeyF10 = 324;
constexpr int16_t KeyHome = 327, KeyUp = 328, KeyPgUp = 329, KeyEnd = 335, KeyDown = 336,
                  KeyPgDn = 337, KeyCtrlF10 = 359;
int16_t GETKEY(); // never waits
void IDLECHECK(); // ends the session after more than 240 idle seconds
// Its length is the most that may be typed; BS or DEL erases the last character.
void GETLINE(Text& buffer);
Text CLEANSTR(const Text& text);
// Every key-wait loop calls this when it found nothing to do: the processor is given up
// until input may be there or something of the door's own is due (kit::idle_wait_ms), so keys
// are still taken at once and the idle guard, the time limit and the status clock keep their
// meaning. A caller's line found gone meanwhile ends the session through LOSTCARRIER.
void IDLEWAIT();

// Paging prompts (telvine/paging.cpp).
void MORECHECK();
void PAUSE();

// Time limit and status clock (telvine/time.cpp).
void TIMELEFT();
void CLOCKTICK();

namespace kit {
void telvine_reset();

// The minutes the caller has left at clock reading `now`, as TIMELEFT counts them.
Long minutes_left(Long now);
// The line has held one of the door's sends for `held_ms` without taking a byte (a caller who
// reads nothing): the idle guard (more than 240 seconds held) and the time limit end the
// session from inside that send, as they would at a key poll; otherwise it returns.
void held_send(int64_t held_ms);
// How long a waiting loop may sleep: not at all while a byte from the caller waits in the ring,
// else until the next moment something of the door's own is due (the idle guard's notice, the
// next change of the minutes left, which brings the five-minute warning and the end of the time
// limit, the status bar's clock while a screen is looked at), at most a second while the
// caller's line has modem lines to look at, and never more than a minute. Keys, bytes and
// consoles wake the wait anyway.
int idle_wait_ms();
// GETKEY with the caller's bytes left waiting: the clock and the time limit, then the waiting
// local key, acted on as GETKEY acts on it.
int16_t getkey_local();
} // namespace kit
