// Start-up: the door's configuration file, the session's preparation and the drop file.
#pragma once

#include "scrawlix/session.h"

#include "scrawlix/machine/dos.h"

#include <memory>

// Reads DOOR.CNF; leaves it open as file number 1 (see ConfigFile). Ends the program when it
// cannot be read.
void READCNF(const Text& name);
void INITDOOR();
// 0 when DOOR.SYS was read, 1 when it cannot be opened.
int READDROP();

namespace kit {
// File number 1 as READCNF leaves it; the main flow closes it.
extern std::unique_ptr<hw::DosFile> ConfigFile;
// The number at the start of a text line, as the drop-file reader reads it (leading blanks,
// tabs and line feeds skipped; &H hex, &O or & octal; a fraction rounded half to even; no
// number reads 0), saturated to the range [lo, hi].
int32_t read_number(const Text& line, int32_t lo, int32_t hi);
// Proper case: letters lower, then the first character upper when it is a letter.
Text proper_case(const Text& text);
void initdoor_reset();
} // namespace kit
