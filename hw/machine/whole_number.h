// A whole decimal number read from text, as the door's wiring and the tools' options take
// them: digits only (no sign, no blank), from `lo` to `hi`, at most `most_digits` of them (so
// it never overflows).
#pragma once

#include <cstddef>
#include <string_view>

namespace hw {

template <class Int>
bool whole_number(std::string_view text, long lo, long hi, Int& out, size_t most_digits = 9) {
    if (text.empty() || text.size() > most_digits) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = static_cast<Int>(v);
    return true;
}

} // namespace hw
