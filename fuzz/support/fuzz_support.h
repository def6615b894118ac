// What the fuzz targets share: how a broken invariant is reported, a byte expansion that lets
// a small input stand for a large file, and a reading of text lines of its own to hold the
// door's reader against.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// A short, printable form of bytes for a report: control bytes and bytes from 127 up as \xNN,
// at most `most` bytes of the text.
inline std::string shown(const std::string& bytes, size_t most = 160) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 32 && b < 127 && b != '\\') {
            out += static_cast<char>(b);
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    if (bytes.size() > most) out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// Reports the broken invariant and aborts, which libFuzzer takes as a crash and keeps the
// input that caused it.
[[noreturn]] inline void breach(const char* invariant, const std::string& detail) {
    std::fprintf(stderr, "\nfuzz: invariant broken: %s\n", invariant);
    if (!detail.empty()) std::fprintf(stderr, "fuzz: %s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// The detail is only worked out when the check fails.
#define FUZZ_REQUIRE(condition, detail)                                                            \
    do {                                                                                           \
        if (!(condition)) ::fuzz::breach(#condition, (detail));                                    \
    } while (0)

// The input's bytes as they are, except that 0xFE c s (three bytes) stands for the last s
// bytes written so far, written again c + 1 times. One such step makes a few hundred bytes, two
// or three nested ones a line of 40000 blanks, a wall past 64 KiB or thousands of marks. The
// output never grows past `cap`; an 0xFE without two bytes after it is itself.
inline std::string expand(const uint8_t* data, size_t n, size_t cap = size_t{128} << 10) {
    std::string out;
    for (size_t i = 0; i < n && out.size() < cap; ++i) {
        if (data[i] != 0xFE || i + 2 >= n) {
            out += static_cast<char>(data[i]);
            continue;
        }
        const size_t times = size_t{data[i + 1]} + 1;
        const size_t span = std::min<size_t>(data[i + 2], out.size());
        i += 2;
        if (span == 0) continue;
        const std::string piece = out.substr(out.size() - span);
        for (size_t t = 0; t < times && out.size() < cap; ++t) out += piece;
    }
    if (out.size() > cap) out.resize(cap);
    return out;
}

// Text lines as the door's reader is to give them, worked out another way: the text ends at
// the first Ctrl-Z (26); a line ends at LF, a CR right before that LF belonging to the line
// end; a last line without a line end counts; of a longer line only the first `max_line`
// bytes are kept.
inline std::vector<std::string> text_lines(const std::string& bytes, size_t max_line) {
    const std::string text = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        const bool ended = lf != std::string::npos;
        if (!ended) lf = text.size();
        size_t end = lf;
        if (ended && end > at && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(at, std::min(end - at, max_line)));
        at = lf + 1;
    }
    return lines;
}

} // namespace fuzz
