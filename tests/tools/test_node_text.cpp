// Outside bytes as the telnet node's log shows them.
#include "tools/telnet_node/node_text.h"
#include "tools/telnet_node/session_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using telnet_node::Charset;
using telnet_node::charset_for_terminal;
using telnet_node::visible;

TEST(NodeText, CharacterSetOfATerminalType) {
    const struct {
        std::string type;
        Charset charset;
    } cases[] = {
        {"", Charset::Cp437},
        {"ansi", Charset::Cp437},
        {"ANSI-BBS", Charset::Cp437},
        {"PcAnsi", Charset::Cp437},
        {"syncterm", Charset::Cp437},
        {"CTERM", Charset::Cp437},
        {"netrunner", Charset::Cp437},
        {"xterm", Charset::Utf8},
        {"XTERM-256COLOR", Charset::Utf8},
        {"screen.xterm-256color", Charset::Utf8},
        {"tmux-256color", Charset::Utf8},
        {"vt100", Charset::Utf8},
        {"VT220", Charset::Utf8},
        {"linux", Charset::Utf8},
        {"rxvt-unicode", Charset::Utf8},
        {"ansi ", Charset::Utf8}, // a name is the whole name
        {"ansix", Charset::Utf8},
        {std::string("ansi\0", 5), Charset::Utf8},
        {"\xc1NSI", Charset::Utf8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(charset_for_terminal(c.type), c.charset) << visible(c.type);
    EXPECT_STREQ(telnet_node::charset_name(Charset::Cp437), "cp437");
    EXPECT_STREQ(telnet_node::charset_name(Charset::Utf8), "utf-8");
}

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

// The front of the session log's lines: a name between quotes stays one field, whatever it holds.
TEST(NodeText, TheFrontOfACallsLines) {
    const struct {
        int node;
        std::string from, name, front;
    } cases[] = {
        {0, "127.0.0.1:4000", "", "from=127.0.0.1:4000: "},
        {2, "[::1]:4000", "", "node=2 from=[::1]:4000: "},
        {1, "10.0.0.9:23", "Jane Doe", "node=1 from=10.0.0.9:23 caller=\"Jane Doe\": "},
        {1, "10.0.0.9:23", "a \"b\" \\ c",
         "node=1 from=10.0.0.9:23 caller=\"a \\\"b\\\" \\\\ c\": "},
        {1, "10.0.0.9:23", "x\x1b[2J\n", "node=1 from=10.0.0.9:23 caller=\"x\\x1b[2J\\x0a\": "},
    };
    for (const auto& c : cases) EXPECT_EQ(telnet_node::call_front(c.node, c.from, c.name), c.front);
}

} // namespace
