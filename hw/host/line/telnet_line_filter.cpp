#include "hw/host/line/telnet_line_filter.h"

#include <cstring>

namespace hw::host {

namespace {
constexpr uint8_t Iac = 255, Will = 251, Dont = 254;
} // namespace

void TelnetLineFilter::received(const uint8_t* bytes, size_t n, std::string& data,
                                std::string& reply) {
    in_.clear();
    telnet_.receive(bytes, n, in_);
    data.append(in_.ring.begin(), in_.ring.end());
    reply.append(in_.reply.begin(), in_.reply.end());
}

void TelnetLineFilter::sending(const uint8_t* bytes, size_t n, std::string& out) {
    // Most output has no 255 in it, and then it goes as it is.
    if (std::memchr(bytes, Iac, n) == nullptr) {
        out.append(reinterpret_cast<const char*>(bytes), n);
        return;
    }
    out_.clear();
    telnet_.escape(bytes, n, out_);
    out.append(out_.begin(), out_.end());
}

void TelnetLineFilter::merge_replies(std::string& owed, const std::string& reply) const {
    TelnetFilter::merge_answers(owed, reply);
}

size_t TelnetLineFilter::whole_part(const uint8_t* bytes, size_t n, size_t most) const {
    // What goes out is the door's bytes with 255 doubled and the answers, IAC and a command
    // with its option where it has one: read from the buffer's start, the last place at or
    // below `most` where no command or pair is open. Only the IACs are looked at: the bytes
    // between them are whole by themselves.
    if (most >= n) return n;
    size_t i = 0;
    while (i < most) {
        const void* found = std::memchr(bytes + i, Iac, most - i);
        if (found == nullptr) return most;
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes);
        size_t len = 1;
        if (at + 1 < n) len = bytes[at + 1] >= Will && bytes[at + 1] <= Dont ? 3 : 2;
        if (at + len > most) return at;
        i = at + len;
    }
    return i;
}

} // namespace hw::host
