#include "hw/host/telnet_line_filter.h"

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
    // below `most` where no command or pair is open.
    if (most >= n) return n;
    size_t whole = 0;
    size_t i = 0;
    while (i < most) {
        size_t len = 1;
        if (bytes[i] == Iac && i + 1 < n)
            len = bytes[i + 1] >= Will && bytes[i + 1] <= Dont ? 3 : 2;
        if (i + len > most) break;
        i += len;
        whole = i;
    }
    return whole;
}

} // namespace hw::host
