// The local console routines: the dual output path LOCALWRITE and the direct screen routines
// the status bar and the clock use. Rows 1 to 23 are the output window; rows 24 and 25 belong
// to the status bar, which nothing written through LOCALWRITE ever reaches.
#pragma once

#include <cstdint>
#include <string>

// Shows the text in the local window, then hands the same bytes to COMWRITE when the
// LocalMode flag (see SETLOCALPTR) is 0, also for an empty text.
void LOCALWRITE(const std::string& text);
// Where LOCALWRITE finds the LocalMode flag; read anew on every call.
void SETLOCALPTR(const int16_t* local_mode);
// Scrolls rows 1-23 up one line (new row in attribute 7), cursor to row 23, column 1.
void SCROLLWIN();
// Blanks rows 1-23 (attribute 7), cursor to row 1, column 1.
void CLEARWIN();
// Blanks all 25 rows (attribute 7), cursor to row 1, column 1.
void CLEARALL();
// Packed cursor position: high byte row - 1, low byte column - 1.
int16_t GETCURSOR();
void SETCURSOR(int16_t packed);
// Low 8 bits 0: hide the cursor; otherwise an underline cursor (scan lines 12-13 in video
// mode 7, 6-7 in any other).
void CURSORSHAPE(int shape);
// Glyphs at the cursor, each cell keeping its attribute, the cursor left after them on the
// same row. Glyphs that would fall past column 80 are dropped.
void WRITEAT(const std::string& text);
// From now on Ctrl-C and Ctrl-Break have no effect.
void NOBREAK();

namespace hw {
// The BIOS scroll-up call the status bar uses to clear its rows (0-based corners).
void bios_scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr);
// Forgets the LocalMode reference (a new session).
void localcon_reset();
} // namespace hw
