// The session log in the door's words: the start, every ending with its reason, what the main
// flow and the sysop did. The lines go to the machine's log (hw/log.h), which puts the node,
// the door directory and the caller in front of each. Nothing the caller typed is logged but
// the length of the mark.
#pragma once

#include "scrawlix/session.h"

namespace kit {

// An error number's meaning in plain words ("file not found"); empty for a number the door
// does not have.
const char* error_meaning(int number);

// One event; a warning is something the sysop should mend that the session survived.
void log_event(const Text& words);
void log_warning(const Text& words);

// The session is under way: the line and its wiring, the rate, the graphics mode and the
// minutes granted. From here on every line names the node and the caller.
void log_start();
// Start-up ended before the session began; `words` say what was not to be had.
void log_startup_failure(const Text& words);
// Why the DOS file cannot be read, in the machine's words ("cannot read DOOR.CNF in /bbs:
// No such file or directory").
Text unreadable(const Text& dos_name);
// The caller's line could not be had (`opened`: it opened, but took no rate of DteRate).
void log_no_line(bool opened);

// What the main flow did, for the ending line ("mark stored, 23 characters", "declined").
void log_outcome(const Text& words);
// Why the coming LEAVE returns the caller ("time expired"); without one it is the orderly
// return to the BBS.
void log_reason(const Text& words);
// Where the session is, for a lost carrier ("at the question").
void log_stage(const char* where);

// The endings, each as it begins.
void log_leave();
void log_lost_carrier();
void log_error(int number, const Text& detail);

// The sysop's chat and shell, as they begin and end (with their length).
void log_chat(bool begins);
void log_shell(bool begins);

void logline_reset();

} // namespace kit
