// The sysop's chat with the caller: both type at once, each side's text shown on both screens
// in its own colour (the sysop's green, the caller's white), lines broken between words at 76
// columns. Only the sysop's ESC or Ctrl-X, typed on the local keyboard, ends it.
#pragma once

#include "scrawlix/session.h"

#include <cstdint>

// Runs the chat to its end; GETKEY runs it for F10 and then gives CR. The minutes it takes are
// given back to the caller, and the time limit waits meanwhile.
void DOCHAT();
// Echoes one typed character to both sides and keeps the line and the word being typed: key
// is 32-255, BS (8) or CR (13); DEL (127) erases like BS.
void CHATCHAR(int key);

namespace kit {

// What the chat keeps across the characters of one chat; WRAPWORD works on it too.
struct ChatState {
    static constexpr int WordRoom = 90;
    int wrap_width = 76;     // a line holds at most this many characters
    int column = 0;          // characters shown on the current line
    int word_pos = 0;        // 0: no word collected; else the place (from 1) of its next character
    bool word_shown = false; // the word follows a blank on this line and stands there with it
    Text word = Text(WordRoom, ' ');
    Int saved_paging = 0;
};
extern ChatState Chat;

void dochat_reset();

} // namespace kit
