#include "tools/telnet_node/node_text.h"

namespace telnet_node {

Charset charset_for_terminal(std::string_view type) {
    static const std::string_view code_page_437[] = {"ansi",     "ansi-bbs", "pcansi",
                                                     "syncterm", "cterm",    "netrunner"};
    if (type.empty()) return Charset::Cp437;
    std::string lower(type);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view t : code_page_437)
        if (lower == t) return Charset::Cp437;
    return Charset::Utf8;
}

const char* charset_name(Charset c) {
    return c == Charset::Utf8 ? "utf-8" : "cp437";
}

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

std::string in_quotes(std::string_view outside) {
    std::string text = "\"";
    for (const char c : visible(outside)) {
        if (c == '"') text += '\\';
        text += c;
    }
    return text + '"';
}

} // namespace telnet_node
