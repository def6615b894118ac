// What the console tool says about what went wrong, in one place.
#pragma once

#include "hw/host/console/console_protocol.h"

#include <string>

namespace console_tool {

// "scrawlix-console: " and the text on standard error, every control in it made visible.
void fail(const std::string& text);
void note(const std::string& text);

// Why the door in `dir` could not be reached, from connect's errno.
std::string connect_failure(const std::string& dir, int error);
// A door that took no connection or gave no answer in time.
std::string does_not_answer(const std::string& dir);
// What the door's refusal says.
std::string answer_failure(const std::string& dir, const hw::host::console::Answer& answer);

} // namespace console_tool
