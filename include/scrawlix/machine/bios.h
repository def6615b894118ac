// The BIOS keyboard service (interrupt 16h) over the installed keyboard.
#pragma once

#include <cstdint>

// 16h/00h: waits for a local key and takes it. The character code, or 256 + the scan code
// for a key without one.
int16_t KEYREAD();
// 16h/01h: the keyboard word (scan code * 256 + character code) of the waiting local key,
// which stays waiting; 0 when none.
uint16_t KEYPEEK();
