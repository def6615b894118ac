// What the node makes of the text a caller tells it: the character set its terminal shows,
// from the terminal type, and the caller's bytes made fit for the node's log.
#pragma once

#include <string>
#include <string_view>

namespace telnet_node {

// The characters the door sends a caller: its own code page 437, or UTF-8.
enum class Charset { Cp437, Utf8 };

// The character set for a terminal type as a client tells it (telnet TERMINAL-TYPE): the
// types of terminals that show code page 437 (ANSI, ANSI-BBS, PCANSI, SYNCTERM, CTERM,
// NETRUNNER, in any case) and no type at all get Cp437, every other type (xterm, screen,
// tmux, vt100, linux...) Utf8.
Charset charset_for_terminal(std::string_view type);

// The name of a character set as SCRAWLIX_CHARSET and --charset take it: "cp437", "utf-8".
const char* charset_name(Charset c);

// Outside bytes for the log: every byte that is not printable ASCII as \xHH, so no control
// reaches the terminal the log is read on, and a backslash as \\ so the form is never
// ambiguous.
std::string visible(std::string_view outside);
// The same between double quotes, a double quote in it as \".
std::string in_quotes(std::string_view outside);

} // namespace telnet_node
