// What list, remove and restore share: the host's files as the machine's, their arguments, and
// how a failure is told.
#pragma once

#include "tools/wall/commands.h"

#include "hw/host/host_files.h"
#include "scrawlix/machine/services.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wall_tool {

// The host's files installed as the machine's for as long as it lives, so the wall is found
// and locked exactly as the door finds and locks it.
class HostFiles {
public:
    HostFiles();
    ~HostFiles();
    HostFiles(const HostFiles&) = delete;
    HostFiles& operator=(const HostFiles&) = delete;

private:
    hw::HostFileSystem files_;
};

// A subcommand's arguments: options, which may come anywhere before "--" ("--name VALUE" or
// "--name=VALUE" for those that take a value), and the rest.
struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> values; // every value of each option given
    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::string error; // set when the arguments are bad
};
Options parse_options(const Args& args, const std::vector<std::string>& flags,
                      const std::vector<std::string>& valued);

// Run as root, the work is done as the owner of the wall's directory (that of the wall's own
// file, after its one link), or as root with `as_root` in a directory of root's alone
// (hw/host/owner.h). Gives 0 to go on, else the exit status after a line on standard error.
int work_as_wall_owner(const std::string& command, const std::string& wall_name, bool as_root);

// A mark's number: a decimal of 1 or more.
bool parse_number(const std::string& text, int64_t& n);

// Bad arguments: the message and where the help is, on the error output; gives 2.
int usage_error(const std::string& command, const std::string& message);
// The door's error number in words, for "cannot read ...: " messages.
std::string error_text(int number);

} // namespace wall_tool
