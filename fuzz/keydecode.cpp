// The key decoder (hw/host/keydecode) on any bytes at any times.
//
// Input: the first byte sets where the clock starts, (int8) byte * 50 - 1 ms, so clocks below
// zero are tried too (a start byte of 0xFF is -51: the first ESC's deadline is then -1). The
// rest is fed byte by byte at the current time, except:
//   0xFF t   the clock moves on t ms, then tick
//   0xFE t   the clock moves on t ms, no tick
//   0xFD n   up to n words are taken
//   0xFC     tick at the pending deadline, exactly
// (0xFC-0xFF are no key's bytes; the decoder treats every byte from 0xF5 up alike.)
//
// Checked: no word is 0; peek shows the word pop then takes; at most MaxWaiting words wait; a
// deadline is given exactly while an ESC or a sequence is pending, and it is the last byte's
// time plus EscTimeoutMs; a tick before it settles nothing, a tick at it settles everything;
// and at the end nothing sticks: after the last deadline a 'q' is the key q and nothing else.
#include "hw/host/keydecode.h"
#include "hw/machine/keys.h"

#include "support/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using hw::host::KeyDecoder;

void take(KeyDecoder& d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint16_t seen = 0, taken = 0;
        const bool waiting = d.peek(seen);
        FUZZ_REQUIRE(d.pop(taken) == waiting, "peek and pop disagree on a waiting word");
        if (!waiting) return;
        FUZZ_REQUIRE(taken != 0, "the decoder gave the word 0");
        FUZZ_REQUIRE(seen == taken,
                     "peek showed " + std::to_string(seen) + ", pop took " + std::to_string(taken));
    }
}

// A pending ESC or sequence is settled at its deadline and not a millisecond before.
void settle_at_deadline(KeyDecoder& d, int64_t& now) {
    const std::optional<int64_t> due = d.deadline();
    if (!due) return;
    if (*due - 1 >= now) {
        const size_t before = d.waiting();
        d.tick(*due - 1);
        FUZZ_REQUIRE(d.deadline() == due, "a tick before the deadline settled the pending input");
        FUZZ_REQUIRE(d.waiting() == before, "a tick before the deadline gave a key");
    }
    if (*due > now) now = *due;
    d.tick(now);
    FUZZ_REQUIRE(!d.deadline(), "a tick at the deadline left input pending");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int64_t now = static_cast<int8_t>(data[0]) * int64_t{50} - 1;
    int64_t last_fed = now;
    KeyDecoder d;
    for (size_t i = 1; i < size; ++i) {
        const uint8_t b = data[i];
        const bool has_arg = i + 1 < size;
        if (b == 0xFF && has_arg) {
            now += data[++i];
            d.tick(now);
        } else if (b == 0xFE && has_arg) {
            now += data[++i];
        } else if (b == 0xFD && has_arg) {
            take(d, data[++i]);
        } else if (b == 0xFC) {
            settle_at_deadline(d, now);
        } else {
            d.feed(b, now);
            last_fed = now;
        }
        FUZZ_REQUIRE(d.waiting() <= KeyDecoder::MaxWaiting,
                     std::to_string(d.waiting()) + " words wait");
        if (const std::optional<int64_t> due = d.deadline())
            FUZZ_REQUIRE(*due == last_fed + KeyDecoder::EscTimeoutMs,
                         "deadline " + std::to_string(*due) + " after a byte at " +
                             std::to_string(last_fed));
    }
    settle_at_deadline(d, now);
    take(d, KeyDecoder::MaxWaiting);
    FUZZ_REQUIRE(d.waiting() == 0, "words left after taking them all");
    d.feed('q', now + 1000);
    uint16_t w = 0;
    FUZZ_REQUIRE(d.pop(w) && w == hw::key_word_for_char('q'), "the decoder stuck: q is not q");
    FUZZ_REQUIRE(d.waiting() == 0 && !d.deadline(), "q left more behind");
    return 0;
}
