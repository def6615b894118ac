// What scrawlix-console passes from a door's socket to the sysop's terminal: the frame filter
// over a door's frames, and the text filter over every name, reason and listing it prints. The
// door on the other side may be another user's program, so every byte of the input is hostile.
//
// Input: byte 0 is where the frames are split into two reads (at byte0 * len / 256); the rest
// is what the door sends, fed to one FrameFilter whole, split there, and one byte at a time;
// the same bytes go to visible() as a text.
//
// Checked, against a reading of the output of the test's own:
// - the frame filter's output is valid UTF-8 with no C0 control but ESC, no DEL and no C1
//   character; every ESC begins one of the sequences the renderer writes (ESC "[H",
//   ESC "[" row ";" col "H" with numbers below 10000, ESC "[2J", ESC "[?25h" or "l",
//   ESC "[" digit " q", ESC "[" at most four colour numbers of 0, 5, 30-37, 40-47, 90-97 "m");
// - the output is the same however the input was split;
// - visible() gives valid UTF-8 with no control at all, and as many characters out as it read
//   characters or stray bytes in (never more than the input's bytes).
#include "hw/host/console/console_protocol.h"

#include "support/fuzz_support.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using hw::host::console::FrameFilter;
using hw::host::console::visible;

// Decodes one UTF-8 character at `i`; its code point, or -1 for a malformed one.
long decode(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return -1;
    long cp = len == 1 ? b : b & (0x7f >> len);
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3f);
    }
    static const long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
    i += len;
    return cp;
}

// A colour's number; leading zeros change nothing on a terminal.
bool colour_number(std::string_view n) {
    if (n.empty()) return false;
    int v = 0;
    for (char c : n) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > 97) return false;
    }
    return v == 0 || v == 5 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47) || (v >= 90 && v <= 97);
}

// A row or a column: digits that stay a small number.
bool small_number(std::string_view n) {
    if (n.empty()) return false;
    int v = 0;
    for (char c : n) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > 9999) return false;
    }
    return true;
}

// The length of the allowed sequence that starts at `i` (an ESC), or 0.
size_t allowed_sequence(std::string_view s, size_t i) {
    if (i + 1 >= s.size() || s[i + 1] != '[') return 0;
    const size_t start = i + 2;
    size_t end = start;
    while (end < s.size() && (s[end] < 0x40 || s[end] > 0x7e)) ++end;
    if (end >= s.size()) return 0;
    const std::string_view params = s.substr(start, end - start);
    const char final = s[end];
    const size_t len = end + 1 - i;
    if (final == 'H') {
        if (params.empty()) return len;
        const size_t semi = params.find(';');
        if (semi == std::string_view::npos) return 0;
        return small_number(params.substr(0, semi)) && small_number(params.substr(semi + 1)) ? len
                                                                                             : 0;
    }
    if (final == 'J') return params == "2" ? len : 0;
    if (final == 'h' || final == 'l') return params == "?25" ? len : 0;
    if (final == 'q')
        return params.size() == 2 && params[0] >= '0' && params[0] <= '9' && params[1] == ' ' ? len
                                                                                              : 0;
    if (final == 'm') {
        if (params.empty()) return 0;
        int count = 0;
        size_t from = 0;
        for (;;) {
            const size_t semi = params.find(';', from);
            const std::string_view n = params.substr(from, semi - from);
            if (!colour_number(n) || ++count > 4) return 0;
            if (semi == std::string_view::npos) break;
            from = semi + 1;
        }
        return len;
    }
    return 0;
}

void check_frames(const std::string& out) {
    for (size_t i = 0; i < out.size();) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1b) {
            const size_t len = allowed_sequence(out, i);
            if (len == 0)
                fuzz::breach("only the renderer's sequences pass", fuzz::shown(out.substr(i, 24)));
            i += len;
            continue;
        }
        const long cp = decode(out, i);
        if (cp < 0) fuzz::breach("the frames pass as valid UTF-8", fuzz::shown(out));
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0))
            fuzz::breach("no control passes", fuzz::shown(out));
    }
}

void check_text(const std::string& in, const std::string& out) {
    size_t chars = 0;
    for (size_t i = 0; i < out.size(); ++chars) {
        const long cp = decode(out, i);
        if (cp < 0) fuzz::breach("a text shown is valid UTF-8", fuzz::shown(out));
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0))
            fuzz::breach("a text shown holds no control", fuzz::shown(out));
    }
    if (chars > in.size()) fuzz::breach("a text shown is no longer than it came", fuzz::shown(in));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* bytes = data + 1;
    const size_t n = size - 1;
    const size_t cut = static_cast<size_t>(data[0]) * n / 256;

    std::string whole, split, single;
    FrameFilter a, b, c;
    a.feed(bytes, n, whole);
    b.feed(bytes, cut, split);
    b.feed(bytes + cut, n - cut, split);
    for (size_t i = 0; i < n; ++i) c.feed(bytes + i, 1, single);
    check_frames(whole);
    if (split != whole || single != whole)
        fuzz::breach("the frames pass the same however they are split",
                     fuzz::shown(whole) + " | " + fuzz::shown(split) + " | " + fuzz::shown(single));

    const std::string text(reinterpret_cast<const char*>(bytes), n);
    check_text(text, visible(text));
    return 0;
}
