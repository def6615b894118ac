// scrawlix-wall: the sysop's tool for the wall. Each subcommand is a function of its own, in a
// source of its own, called with its arguments after the subcommand's name (args[0] is the
// subcommand). Each returns the program's exit status: 0 done, 1 it could not be done, 2 bad
// arguments.
#pragma once

#include "hw/machine/whole_number.h"

#include <string>
#include <vector>

namespace wall_tool {

using Args = std::vector<std::string>;

int list_command(const Args& args);    // list.cpp
int remove_command(const Args& args);  // remove.cpp
int restore_command(const Args& args); // remove.cpp
int html_command(const Args& args);    // html.cpp
int png_command(const Args& args);     // png.cpp
int check_command(const Args& args);   // check.cpp
int setup_command(const Args& args);   // setup.cpp
int ftn_command(const Args& args);     // ftn.cpp

// The subcommands' options take their numbers as the door's wiring does.
using hw::whole_number;

// The wall a subcommand works on when none is named: SKRIBO.ASC in the current directory.
inline constexpr const char* DefaultWall = "SKRIBO.ASC";

} // namespace wall_tool
