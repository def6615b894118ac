// Output primitives: everything the door shows goes through LOCALWRITE; colour and cursor
// sequences only reach a caller with ANSI graphics.
#include "scrawlix/telvine.h"

#include "scrawlix/machine/serial.h"

void ANSIOUT(const Text& text) {
    if (Session.GraphicsMode != 0) LOCALWRITE(text);
}

void ERASECHARS(int n) {
    Text units;
    for (int i = 0; i < (n > 1 ? n : 1); ++i) units += "\b \b";
    LOCALWRITE(units);
}

void CLEARSCR() {
    CLEARWIN();
    if (Session.LocalMode != 0) return;
    // The local window homes with its clear; the caller's terminal may not, so it is told.
    if (Session.GraphicsMode != 0)
        COMWRITE(Session.ClearScreenSeq + CallerHome);
    else
        COMPUTCH(12);
}

void NEWLINE(int n) {
    do {
        LOCALWRITE(Session.CrLf);
        MORECHECK();
    } while (--n > 0);
}

void DISPLAY(const Text& text, int bell, int line_end) {
    LOCALWRITE(text);
    if (line_end == 1) NEWLINE(1);
    if (bell == 1 && Session.LocalMode == 0) COMPUTCH(7);
}
