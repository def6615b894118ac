#include "hw/host/keydecode.h"
#include "hw/machine/keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using hw::host::KeyDecoder;
using Words = std::vector<uint16_t>;

constexpr uint16_t k(int scan, int ch = 0) {
    return hw::key_word(static_cast<uint8_t>(scan), static_cast<uint8_t>(ch));
}
constexpr uint16_t EscKey = k(1, 27);

Words drain(KeyDecoder& d) {
    Words out;
    uint16_t w;
    while (d.pop(w)) out.push_back(w);
    return out;
}

// Everything at once, then long enough for any pending ESC to count.
Words decode_whole(const std::string& bytes) {
    KeyDecoder d;
    d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
    d.tick(1000);
    return drain(d);
}

// One byte per feed, a millisecond apart, as a slow link delivers them.
Words decode_split(const std::string& bytes) {
    KeyDecoder d;
    int64_t t = 0;
    for (char c : bytes) d.feed(static_cast<uint8_t>(c), t++);
    d.tick(t + 1000);
    return drain(d);
}

struct Case {
    const char* what;
    std::string bytes;
    Words words;
};

std::string nul() {
    return std::string(1, '\0');
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Ordinary bytes.
        {"letter", "a", {k(30, 'a')}},
        {"capital and digit", "Z7", {k(44, 'Z'), k(8, '7')}},
        {"Enter", "\r", {k(28, 13)}},
        {"DEL is Backspace", "\x7f", {k(14, 8)}},
        {"BS is Backspace", "\x08", {k(14, 8)}},
        {"Ctrl-@", nul(), {k(3, 0)}},
        {"Tab", "\t", {k(15, 9)}},
        {"Ctrl-C is a key", "\x03", {k(46, 3)}},
        // ESC alone and as Alt.
        {"lone ESC", "\x1b", {EscKey}},
        {"Alt-x", "\x1bx", {k(45)}},
        {"Alt-1 has its own code",
         "\x1b"
         "1",
         {k(120)}},
        {"Alt-Backspace", "\x1b\x7f", {k(14)}},
        {"two ESCs", "\x1b\x1b", {EscKey, EscKey}},
        {"ESC then Alt-x", "\x1b\x1bx", {EscKey, k(45)}},
        {"ESC before UTF-8", "\x1b\xc3\xa9", {EscKey, k(0, 130)}},
        {"Alt-[ alone", "\x1b[", {k(26)}},
        // F1-F12 in every terminal's form.
        {"F1 xterm", "\x1bOP", {k(59)}},
        {"F1 rxvt", "\x1b[11~", {k(59)}},
        {"F1 linux", "\x1b[[A", {k(59)}},
        {"F4 xterm", "\x1bOS", {k(62)}},
        {"F4 rxvt", "\x1b[14~", {k(62)}},
        {"F5 xterm", "\x1b[15~", {k(63)}},
        {"F5 linux", "\x1b[[E", {k(63)}},
        {"F6", "\x1b[17~", {k(64)}},
        {"F8", "\x1b[19~", {k(66)}},
        {"F10", "\x1b[21~", {k(68)}},
        {"F11", "\x1b[23~", {k(133)}},
        {"F12", "\x1b[24~", {k(134)}},
        // Modified function keys.
        {"Shift-F1 xterm", "\x1b[1;2P", {k(84)}},
        {"Shift-F1 old xterm", "\x1bO2P", {k(84)}},
        {"Shift-F3 rxvt", "\x1b[25~", {k(86)}},
        {"Shift-F5 xterm", "\x1b[15;2~", {k(88)}},
        {"Shift-F10 rxvt", "\x1b[34~", {k(93)}},
        {"Shift-F11 xterm", "\x1b[23;2~", {k(135)}},
        {"Shift-F11 rxvt", "\x1b[23$", {k(135)}},
        {"Ctrl-F1 xterm", "\x1b[1;5P", {k(94)}},
        {"Ctrl-F1 rxvt", "\x1b[11^", {k(94)}},
        {"Ctrl-F10 xterm", "\x1b[21;5~", {k(103)}},
        {"Ctrl-F10 rxvt", "\x1b[21^", {k(103)}},
        {"Ctrl-F12 xterm", "\x1b[24;5~", {k(138)}},
        {"Ctrl-F12 rxvt", "\x1b[24^", {k(138)}},
        {"Ctrl-Shift-F1 is Ctrl-F1", "\x1b[1;6P", {k(94)}},
        {"Alt-F4 xterm", "\x1b[1;3S", {k(107)}},
        {"Alt-F8 xterm", "\x1b[19;3~", {k(111)}},
        {"Alt-F12 xterm", "\x1b[24;3~", {k(140)}},
        {"Meta-F1 is Alt-F1", "\x1b[1;9P", {k(104)}},
        {"Alt-F1 by ESC prefix", "\x1b\x1bOP", {k(104)}},
        {"Alt-F2 by ESC prefix rxvt", "\x1b\x1b[12~", {k(105)}},
        {"Alt-F3 by ESC prefix linux", "\x1b\x1b[[C", {k(106)}},
        // The cursor block.
        {"Up CSI", "\x1b[A", {k(72)}},
        {"Up SS3", "\x1bOA", {k(72)}},
        {"Down", "\x1b[B", {k(80)}},
        {"Right", "\x1b[C", {k(77)}},
        {"Left SS3", "\x1bOD", {k(75)}},
        {"Home CSI", "\x1b[H", {k(71)}},
        {"Home SS3", "\x1bOH", {k(71)}},
        {"Home vt220", "\x1b[1~", {k(71)}},
        {"Home rxvt", "\x1b[7~", {k(71)}},
        {"End CSI", "\x1b[F", {k(79)}},
        {"End SS3", "\x1bOF", {k(79)}},
        {"End vt220", "\x1b[4~", {k(79)}},
        {"End rxvt", "\x1b[8~", {k(79)}},
        {"Ins", "\x1b[2~", {k(82)}},
        {"Del", "\x1b[3~", {k(83)}},
        {"PgUp", "\x1b[5~", {k(73)}},
        {"PgDn", "\x1b[6~", {k(81)}},
        // Modified cursor keys: Ctrl and Alt codes of the PC, Shift as plain.
        {"Ctrl-Left xterm", "\x1b[1;5D", {k(115)}},
        {"Ctrl-Left rxvt", "\x1bOd", {k(115)}},
        {"Ctrl-Right", "\x1b[1;5C", {k(116)}},
        {"Ctrl-Up", "\x1b[1;5A", {k(141)}},
        {"Ctrl-Home", "\x1b[1;5H", {k(119)}},
        {"Ctrl-End", "\x1b[1;5F", {k(117)}},
        {"Ctrl-End rxvt", "\x1b[8^", {k(117)}},
        {"Ctrl-PgUp xterm", "\x1b[5;5~", {k(132)}},
        {"Ctrl-PgUp rxvt", "\x1b[5^", {k(132)}},
        {"Ctrl-PgDn", "\x1b[6;5~", {k(118)}},
        {"Ctrl-Del", "\x1b[3;5~", {k(147)}},
        {"Alt-Up xterm", "\x1b[1;3A", {k(152)}},
        {"Alt-Up rxvt", "\x1b\x1b[A", {k(152)}},
        {"Alt-PgDn", "\x1b[6;3~", {k(161)}},
        {"Ctrl-Alt-Home is Alt-Home", "\x1b[1;7H", {k(151)}},
        {"Shift-Up xterm", "\x1b[1;2A", {k(72)}},
        {"Shift-Up rxvt", "\x1b[a", {k(72)}},
        {"Shift-Ins rxvt", "\x1b[2$", {k(82)}},
        {"Shift-Tab", "\x1b[Z", {k(15)}},
        {"keypad Enter", "\x1bOM", {k(28, 13)}},
        {"keypad 7", "\x1bOw", {k(8, '7')}},
        // UTF-8 to code page 437.
        {"e acute", "\xc3\xa9", {k(0, 130)}},
        {"full block", "\xe2\x96\x88", {k(0, 219)}},
        {"no-break space", "\xc2\xa0", {k(0, 255)}},
        {"euro sign has no glyph", "\xe2\x82\xac", {}},
        {"emoji dropped, next key kept",
         "\xf0\x9f\x98\x80"
         "a",
         {k(30, 'a')}},
        {"stray continuation byte",
         "\x80"
         "a",
         {k(30, 'a')}},
        {"overlong slash", "\xc0\xaf\xe0\x80\xaf", {}},
        {"surrogate", "\xed\xa0\x80", {}},
        {"truncated character",
         "\xc3"
         "a",
         {k(30, 'a')}},
        // Unknown or broken sequences are dropped, and what follows them still counts.
        {"unknown tilde number", "\x1b[99~x", {k(45, 'x')}},
        {"device attributes reply", "\x1b[?1;2c", {}},
        {"cursor position report", "\x1b[12;40R", {}},
        {"bracketed paste markers", "\x1b[200~hi\x1b[201~", {k(35, 'h'), k(23, 'i')}},
        {"over-long parameters", "\x1b[" + std::string(40, '1') + "~a", {k(30, 'a')}},
        {"sequence cut by a new one", "\x1b[1;5\x1b[B", {k(80)}},
        {"sequence cut by Enter", "\x1b[1\r", {k(28, 13)}},
        {"SS3 unknown", "\x1bOZq", {k(16, 'q')}},
        {"three keys in one read", "\x1b[A\x1b[Bq", {k(72), k(80), k(16, 'q')}},
    };
    return table;
}

TEST(KeyDecoder, DecodesEveryCaseWhole) {
    for (const Case& c : cases()) EXPECT_EQ(decode_whole(c.bytes), c.words) << c.what;
}

TEST(KeyDecoder, DecodesEveryCaseByteByByte) {
    for (const Case& c : cases()) EXPECT_EQ(decode_split(c.bytes), c.words) << c.what;
}

// Bytes with the times they came: what the ESC timeout makes of them.
struct Timed {
    const char* what;
    std::vector<std::pair<std::string, int64_t>> feeds;
    int64_t tick_at; // then tick
    Words words;
};

TEST(KeyDecoder, EscTimeout) {
    const std::vector<Timed> table = {
        {"ESC, then x too late: two keys", {{"\x1b", 0}, {"x", 60}}, 60, {EscKey, k(45, 'x')}},
        {"ESC, then x in time: Alt-x", {{"\x1b", 0}, {"x", 40}}, 40, {k(45)}},
        {"ESC waits 49 ms", {{"\x1b", 0}}, 49, {}},
        {"ESC counts at 50 ms", {{"\x1b", 0}}, 50, {EscKey}},
        {"every byte restarts the wait", {{"\x1b", 0}, {"\x1b", 40}, {"[A", 80}}, 80, {k(152)}},
        {"partial sequence dropped, next byte plain",
         {{"\x1b[1;", 0}, {"A", 100}},
         100,
         {k(30, 'A')}},
        {"partial character dropped", {{"\xe2\x96", 0}, {"b", 100}}, 100, {k(48, 'b')}},
    };
    for (const Timed& t : table) {
        KeyDecoder d;
        for (const auto& [bytes, at] : t.feeds)
            d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), at);
        d.tick(t.tick_at);
        EXPECT_EQ(drain(d), t.words) << t.what;
    }
}

TEST(KeyDecoder, DeadlineIsWhenThePendingEscCounts) {
    KeyDecoder d;
    EXPECT_EQ(d.deadline(), std::nullopt);
    d.feed(0x1b, 10);
    EXPECT_EQ(d.deadline(), 10 + KeyDecoder::EscTimeoutMs);
    d.feed('[', 30);
    EXPECT_EQ(d.deadline(), 30 + KeyDecoder::EscTimeoutMs);
    d.feed('A', 31);
    EXPECT_EQ(d.deadline(), std::nullopt);
    uint16_t w = 0;
    EXPECT_TRUE(d.peek(w));
    EXPECT_EQ(w, k(72));
}

// A clock that starts below zero reaches every deadline too, -1 and 0 among them: a pending
// ESC is always told apart from none.
TEST(KeyDecoder, DeadlineOnAClockBelowZero) {
    for (const int64_t start : {int64_t{-51}, int64_t{-50}, int64_t{-1}, int64_t{-7200000}}) {
        SCOPED_TRACE(start);
        KeyDecoder d;
        d.feed(0x1b, start);
        ASSERT_TRUE(d.deadline().has_value());
        EXPECT_EQ(*d.deadline(), start + KeyDecoder::EscTimeoutMs);
        d.tick(*d.deadline() - 1);
        EXPECT_EQ(d.waiting(), 0u);
        d.tick(*d.deadline());
        EXPECT_EQ(d.deadline(), std::nullopt);
        EXPECT_EQ(drain(d), Words{EscKey});
    }
}

TEST(KeyDecoder, GarbageNeverGivesZeroNorSticks) {
    std::mt19937 rng(1234);
    // Bytes biased towards the ones sequences are made of, so deep states are reached.
    const std::string alphabet = "\x1b[O;~$^@0123456789ABCDPQRSZabcd\x80\xc3\xe2\xf0\xbf\r";
    KeyDecoder d;
    int64_t t = 0;
    for (int i = 0; i < 200000; ++i) {
        uint8_t b = i % 3 ? static_cast<uint8_t>(alphabet[rng() % alphabet.size()])
                          : static_cast<uint8_t>(rng());
        d.feed(b, t);
        t += rng() % 3 == 0 ? 60 : 0;
        uint16_t w;
        while (d.pop(w)) ASSERT_NE(w, 0) << "after byte " << i;
    }
    d.tick(t + KeyDecoder::EscTimeoutMs);
    EXPECT_EQ(d.deadline(), std::nullopt);
    d.feed('q', t + 1000);
    uint16_t w = 0;
    ASSERT_TRUE(d.pop(w));
    EXPECT_EQ(w, k(16, 'q'));
}

TEST(KeyDecoder, FullBufferDropsNewKeys) {
    KeyDecoder d;
    for (size_t i = 0; i < KeyDecoder::MaxWaiting + 10; ++i) d.feed('a', 0);
    d.feed('b', 0);
    EXPECT_EQ(d.waiting(), KeyDecoder::MaxWaiting);
    Words w = drain(d);
    EXPECT_EQ(w.back(), k(30, 'a'));
}

} // namespace
