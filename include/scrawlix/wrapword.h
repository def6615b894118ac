// The word wrap of the chat.
#pragma once

// The line is full: the word being typed, with the key that filled the line as its last
// character, moves whole to the next line. A word that began after a blank on this line is
// erased there with that blank first; one that the key itself begins is only the key.
void WRAPWORD();
