// scrawlix-wall: the sysop's tool for the wall. Each subcommand is a function of its own, in a
// source of its own, called with its arguments after the subcommand's name (args[0] is the
// subcommand). Each returns the program's exit status: 0 done, 1 it could not be done, 2 bad
// arguments.
#pragma once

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

// A whole decimal number from `lo` to `hi` and nothing else (no sign, no blank), as the
// subcommands' options take them.
inline bool whole_number(const std::string& text, int lo, int hi, int& out) {
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// The wall a subcommand works on when none is named: SKRIBO.ASC in the current directory.
inline constexpr const char* DefaultWall = "SKRIBO.ASC";

} // namespace wall_tool
