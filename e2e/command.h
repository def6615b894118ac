// A program the tests run to its end, as a sysop would from a shell: its exit code and what it
// printed on standard output and standard error together.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct Finished {
    int status = -1; // the exit code; 128 + the signal's number when a signal ended it
    std::string output;
};

// `argv` (the program looked for on PATH) with standard input on /dev/null, `env` put before
// the test's own environment.
Finished run_command(std::vector<std::string> argv, const std::vector<std::string>& env = {});
// A line for /bin/sh -c.
Finished run_shell(const std::string& line);

} // namespace e2e
