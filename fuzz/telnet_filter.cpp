// Fuzz target: the door's telnet layer (hw/machine/telnet_filter.h).
//
// The first byte of an input chooses how the rest is cut into reads; the rest is what the
// caller sends, and also what the door sends. Checked on every input:
// - the ring holds exactly the data bytes of telnet's framing, as an independent reading of it
//   below finds them: no byte of a command, of its option or of a subnegotiation, however long,
//   reaches the ring, and no data byte is lost;
// - the ring is the same whether the bytes come in one read or in many;
// - answers are whole negotiations or the AYT text, each refusal given once, and no more than
//   one answer byte for each byte taken, plus one AYT answer a read;
// - the door's bytes come out with every 255 doubled and nothing else changed.
// Memory: the filter's outputs are bounded above; what libtelnet keeps of a subnegotiation is
// bounded by its own limit, which libFuzzer's -malloc_limit_mb and -rss_limit_mb watch.
#include "hw/machine/telnet_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DONT = 254;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "telnet_filter: %s\n", what);
    std::abort();
}

// Telnet's framing as RFC 854 gives it, with a subnegotiation ended by IAC and any byte but IAC
// or SE taken as that command.
Bytes data_bytes(const uint8_t* p, size_t n) {
    enum { Data, Iac, Option, SubOption, Sub, SubIac } state = Data;
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        switch (state) {
        case Data:
            if (b == IAC)
                state = Iac;
            else
                out.push_back(b);
            break;
        case SubIac:
            if (b == IAC) {
                state = Sub;
                break;
            }
            if (b == SE) {
                state = Data;
                break;
            }
            [[fallthrough]];
        case Iac:
            if (b == IAC) {
                out.push_back(IAC);
                state = Data;
            } else if (b >= WILL) {
                state = Option;
            } else if (b == SB) {
                state = SubOption;
            } else {
                state = Data;
            }
            break;
        case Option:
            state = Data;
            break;
        case SubOption:
            state = Sub;
            break;
        case Sub:
            if (b == IAC) state = SubIac;
            break;
        }
    }
    return out;
}

struct Run {
    Bytes ring, reply;
    size_t reads = 0;
};

Run receive(const uint8_t* p, size_t n, uint8_t cut_seed) {
    hw::TelnetFilter f;
    Run run;
    hw::TelnetFilter::Received out;
    uint32_t x = cut_seed * 2654435761u + 1;
    size_t at = 0;
    while (at < n) {
        size_t len = n - at;
        if (cut_seed != 0) {
            x = x * 1103515245u + 12345u;
            len = std::min(len, size_t{1} + (x >> 16) % 17);
        }
        out.clear();
        f.receive(p + at, len, out);
        run.ring.insert(run.ring.end(), out.ring.begin(), out.ring.end());
        run.reply.insert(run.reply.end(), out.reply.begin(), out.reply.end());
        ++run.reads;
        at += len;
    }
    return run;
}

void check_answers(const Run& run, size_t taken) {
    const std::string ayt(hw::TelnetFilter::AytAnswer);
    if (run.reply.size() > taken + run.reads * ayt.size()) fail("more answered than taken");
    std::map<std::pair<uint8_t, uint8_t>, int> refusals;
    const Bytes& r = run.reply;
    for (size_t i = 0; i < r.size();) {
        if (r.size() - i >= ayt.size() && std::equal(ayt.begin(), ayt.end(), r.begin() + i)) {
            i += ayt.size();
            continue;
        }
        if (r.size() - i < 3 || r[i] != IAC || r[i + 1] < WILL)
            fail("an answer that is no command");
        const uint8_t verb = r[i + 1], option = r[i + 2];
        // Refusals: WONT for an option the door never does, DONT for one the caller may not.
        const bool door_may = option == 0 || option == 1 || option == 3;
        const bool caller_may = option == 0 || option == 3 || option == 24 || option == 31;
        const bool refusal = (verb == WONT && !door_may) || (verb == DONT && !caller_may);
        if (refusal && ++refusals[{verb, option}] > 1) fail("a request refused twice");
        i += 3;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t cut_seed = data[0];
    const uint8_t* p = data + 1;
    const size_t n = size - 1;

    const Bytes expected = data_bytes(p, n);
    const Run whole = receive(p, n, 0);
    if (whole.ring != expected) fail("the ring differs from telnet's data bytes");
    check_answers(whole, n);
    const Run cut = receive(p, n, cut_seed | 1);
    if (cut.ring != expected) fail("the ring depends on how the bytes were read");
    check_answers(cut, n);

    hw::TelnetFilter f;
    Bytes sent;
    f.escape(p, n, sent);
    Bytes doubled;
    for (size_t i = 0; i < n; ++i) {
        doubled.push_back(p[i]);
        if (p[i] == IAC) doubled.push_back(IAC);
    }
    if (sent != doubled) fail("sent bytes not escaped as they should be");
    return 0;
}
