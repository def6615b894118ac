// Outside bytes made fit for the node's log: a caller's terminal type or anything else a
// caller chose is shown with every byte that is not printable ASCII as \xHH, so no control
// reaches the terminal the log is read on, and a backslash as \\ so the form is never
// ambiguous.
#pragma once

#include <string>
#include <string_view>

namespace telnet_node {

std::string visible(std::string_view outside);

} // namespace telnet_node
