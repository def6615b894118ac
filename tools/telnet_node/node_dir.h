// The node directory of one call: what a BBS would set up for a door on one of its nodes.
// Made from a door directory: a fresh DOOR.SYS and DOOR.CNF, the wall and its archive shared
// with the door directory by symbolic links, as is every file of LinkedSize or more, the rest
// copied (sockets, FIFOs and devices left out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace telnet_node {

constexpr size_t MaxNameLength = 30;
// Files of the door directory this large or larger are linked into a node, not copied.
constexpr std::uintmax_t LinkedSize = 1024 * 1024;

// A caller's name as DOOR.SYS may hold it: printable ASCII only, blanks at either end dropped,
// at most MaxNameLength characters.
std::string clean_name(std::string_view typed);

// The lines of a text file without their line ends (CR LF or LF); none when it cannot be read.
std::vector<std::string> read_lines(const std::filesystem::path& file);

// The entry of `dir` whose name is `name` without regard to ASCII case; dir / name when none.
std::filesystem::path find_entry(const std::filesystem::path& dir, std::string_view name);

// The 52 lines of DOOR.SYS for a call, each ended by CR LF: the template's lines (those it
// lacks from a built-in set), with line 1 COM1:, line 4 the node number and line 10 the name.
std::string door_sys(const std::vector<std::string>& template_lines, int node,
                     const std::string& name);

// DOOR.CNF for a call: the drop file in the current directory, the BBS name and the lock
// switch from the door directory's own DOOR.CNF when it has them.
std::string door_cnf(const std::vector<std::string>& template_lines);

// Makes a fresh node directory under nodes_dir for a call on `node` and gives its path.
// Throws std::filesystem::filesystem_error or std::runtime_error when it cannot.
std::filesystem::path make_node_dir(const std::filesystem::path& door_dir,
                                    const std::filesystem::path& nodes_dir, int node,
                                    const std::string& name);

// Removes a node directory and everything in it; the shared wall stays where it is.
void remove_node_dir(const std::filesystem::path& dir);

} // namespace telnet_node
