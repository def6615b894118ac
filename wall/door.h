// The wall door's main program, runnable in-process: main runs it on the host machine,
// scenario tests on the scripted one.
#pragma once

#include <string>
#include <vector>

namespace wall {

// The main flow's own reading of door.sys in the current directory, as the kind of drop file
// start-up read: of a DOOR.SYS its first 20 lines, line 10 kept as CallerName and line 20 as
// GraphicsAnswer; of the other kinds the caller's name and "GR" or "NG". Raises 53 when there is
// no such file, 62 when it is short or broken.
extern std::string CallerName, GraphicsAnswer;
void reread_drop_file();

// The main flow, from reading DOOR.CNF to the return to the BBS. Never returns.
[[noreturn]] void main_flow();

// The two blocks of the logo, a row a line.
const std::vector<std::string>& logo_first_block();
const std::vector<std::string>& logo_second_block();

} // namespace wall
