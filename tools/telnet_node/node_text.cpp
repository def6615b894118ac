#include "tools/telnet_node/node_text.h"

namespace telnet_node {

std::string visible(std::string_view outside) {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (char ch : outside) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            text += "\\\\";
        } else if (c >= ' ' && c <= '~') {
            text += ch;
        } else {
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    return text;
}

} // namespace telnet_node
