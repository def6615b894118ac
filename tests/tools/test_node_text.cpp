// Outside bytes as the telnet node's log shows them.
#include "tools/telnet_node/node_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using telnet_node::visible;

TEST(NodeText, OutsideBytesMadeVisible) {
    const struct {
        std::string outside, shown;
    } cases[] = {
        {"XTERM-256COLOR", "XTERM-256COLOR"},
        {"", ""},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {"\xc2\x9b"
         "31m\x7f",
         "\\xc2\\x9b31m\\x7f"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"back\\slash", "back\\\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(visible(c.outside), c.shown) << c.shown;
}

} // namespace
