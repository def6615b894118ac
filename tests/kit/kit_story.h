// What the kit's session stories share: a caller on the line, start-up as the main flow begins
// it, keys and bytes that arrive while the door is busy with something else, and what each
// side has seen from a given moment on.
#pragma once

#include "support/harness.h"

#include "scrawlix/initdoor.h"
#include "scrawlix/session.h"

#include "hw/machine/screen.h"
#include "scrawlix/machine/services.h"

#include <cstdint>
#include <string>

namespace story {

// A caller on COM1 at `rate` bits per second (the drop file's "N" on line 5 makes the connect
// rate the port rate), with or without ANSI graphics.
inline void remote_caller(harness::DoorRun& door, bool ansi = true, const char* rate = "38400") {
    door.remote(1);
    door.drop[1] = rate;
    door.drop[19] = ansi ? "GR" : "NG";
}

// Start-up as the main flow begins a session.
inline void start_up() {
    READCNF("DOOR.CNF");
    INITDOOR();
}

// Bytes from the caller's modem, a key pressed by the sysop, the carrier lost: each at the
// moment the door has reached, while it is busy with something else.
inline void caller_sends(harness::DoorRun& door, const std::string& bytes) {
    door.machine.caller_at(door.machine.now_ms(), bytes);
    door.machine.advance_to(door.machine.now_ms());
}
inline void sysop_presses(harness::DoorRun& door, uint16_t word) {
    door.machine.key_at(door.machine.now_ms(), word);
    door.machine.advance_to(door.machine.now_ms());
}
inline void carrier_drops(harness::DoorRun& door) {
    door.machine.carrier_drop_at(door.machine.now_ms());
    door.machine.advance_to(door.machine.now_ms());
}

// The clock moves on to `ms` with nothing for the door to do meanwhile.
inline void clock_at(harness::DoorRun& door, int64_t ms) {
    door.machine.advance_to(ms);
}

// How much the caller has received so far, and what came after such a mark.
inline size_t mark(const harness::DoorRun& door) {
    return door.machine.line.sent.size();
}
inline std::string sent_since(const harness::DoorRun& door, size_t from) {
    return door.machine.line.sent.substr(from);
}

// Row r (from 1) of the local screen as it stands now, trailing blanks removed.
inline std::string screen_row(int r) {
    char text[hw::ScreenCols + 1];
    hw::screen().row_text(r - 1, text);
    std::string s(text, hw::ScreenCols);
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

inline int occurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

} // namespace story
