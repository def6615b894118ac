// One frame of the local screen as the renderer draws it, and the pure differ that turns one
// frame into the next as bytes for an ANSI/UTF-8 terminal.
#pragma once

#include "hw/machine/cp437.h"
#include "hw/machine/screen.h"

#include <string>

namespace hw {

struct Frame {
    Cell cells[ScreenRows][ScreenCols];
    int row = 0, col = 0; // cursor, from 0
    bool cursor_visible = true;
    bool operator==(const Frame&) const = default;
};

Frame capture_frame(const ScreenModel& screen);

// The bytes that turn `previous` into `next` on the terminal: only changed cells are
// written, CP437 glyphs as UTF-8, attributes as the 16 PC colours, then the cursor's position
// and visibility. With no previous frame the whole screen is drawn from row 1, column 1.
std::string diff_frames(const Frame* previous, const Frame& next);

} // namespace hw
