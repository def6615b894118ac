// The current drive and directory as texts, saved and restored around the sysop's shell.
// The directory text is the drive letter, ":", "\" and the path with "\" between its names,
// in code page 437: C:\ for the root, C:\home\bbs\door for /home/bbs/door.
#pragma once

#include "scrawlix/session.h"

// The directory text of the current drive, the path whole; the empty text when it cannot be
// had or cannot be written so (a name with a "\" or a character code page 437 lacks).
Text GETDIR();
// The drive text: the current drive's letter and ":".
Text GETDRIVE();
// Back to the drive and directory of a directory text; the empty text changes nothing. A
// directory that is no longer there ends the session through the error exit (76).
void SETDIR(const Text& path);
