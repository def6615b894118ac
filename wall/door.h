// The wall door's main program, runnable in-process: main runs it on the host machine,
// scenario tests on the scripted one.
#pragma once

#include "scrawlix/machine/ending.h"

#include <functional>
#include <string>
#include <vector>

// The number of the error being handled, for ERRORTRAP.
extern int ErrorNumber;

// Shows the error's number on both sides, waits 5 seconds, releases the line, ends.
[[noreturn]] void ERRORTRAP();

namespace wall {

// The main flow's own reading of door.sys in the current directory, as the kind of drop file
// start-up read: of a DOOR.SYS its first 20 lines, line 10 kept as CallerName and line 20 as
// GraphicsAnswer; of the other kinds the caller's name and "GR" or "NG". Raises 53 when there is
// no such file, 62 when it is short or broken.
extern std::string CallerName, GraphicsAnswer;
void reread_drop_file();

// The main flow, from reading DOOR.CNF to the return to the BBS. Never returns.
[[noreturn]] void main_flow();

// Runs `body` as a whole door run from a fresh session record: every error it raises ends in
// ERRORTRAP, and every ending unwinds back here. Gives how the run ended.
hw::Ending run_guarded(const std::function<void()>& body);
hw::Ending run_door();

// The two blocks of the logo, a row a line.
const std::vector<std::string>& logo_first_block();
const std::vector<std::string>& logo_second_block();

} // namespace wall
