#include "hw/host/line/charset_line_filter.h"

#include <algorithm>

namespace hw::host {

namespace {

bool continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

} // namespace

void CharsetLineFilter::received(const uint8_t* bytes, size_t n, std::string& data,
                                 std::string& reply) {
    if (!inner_) {
        in_.translate(bytes, n, data);
        return;
    }
    unwrapped_.clear();
    inner_->received(bytes, n, unwrapped_, reply);
    in_.translate(reinterpret_cast<const uint8_t*>(unwrapped_.data()), unwrapped_.size(), data);
}

void CharsetLineFilter::sending(const uint8_t* bytes, size_t n, std::string& out) {
    if (!inner_) {
        out_.translate(bytes, n, out);
        return;
    }
    utf8_.clear();
    out_.translate(bytes, n, utf8_);
    inner_->sending(reinterpret_cast<const uint8_t*>(utf8_.data()), utf8_.size(), out);
}

size_t CharsetLineFilter::whole_part(const uint8_t* bytes, size_t n, size_t most) const {
    // The inner filter's cut, moved back to the start of a character while it falls inside
    // one. Its answers stand between whole pieces of output, so a continuation byte at the cut
    // is always part of a character the translation wrote.
    size_t limit = most;
    for (;;) {
        size_t cut = inner_ ? inner_->whole_part(bytes, n, limit) : std::min(n, limit);
        if (cut == 0 || cut >= n || !continuation(bytes[cut])) return cut;
        while (cut > 0 && continuation(bytes[cut])) --cut;
        limit = cut;
    }
}

} // namespace hw::host
