// What the console tool says about what went wrong, in one place.
#pragma once

#include "hw/host/console_protocol.h"

#include <string>

namespace console_tool {

// "scrawlix-console: " and the text on standard error.
void fail(const std::string& text);
void note(const std::string& text);

// Why the door in `dir` could not be reached, from connect's errno.
std::string connect_failure(const std::string& dir, int error);
// What the door's refusal says.
std::string answer_failure(const std::string& dir, const hw::host::console::Answer& answer);

} // namespace console_tool
