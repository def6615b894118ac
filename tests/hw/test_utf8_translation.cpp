// A UTF-8 caller's two translations, byte by byte: what the door's code page 437 becomes on
// the line, and what the caller's UTF-8 becomes for the door. Every case of the tables is also
// fed split into two calls at every position, and one byte a call.
#include "hw/machine/cp437.h"
#include "hw/machine/utf8_translation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using hw::Cp437ToUtf8;
using hw::Utf8ToCp437;

struct Case {
    const char* what;
    std::string in;
    std::string out;
};

template <class Translator>
std::string run(Translator& t, const std::string& in) {
    std::string out;
    t.translate(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
    return out;
}

// The case whole, split in two at every position, and a byte a call: the same every time.
template <class Translator>
void check(const Case& c) {
    {
        Translator t;
        EXPECT_EQ(run(t, c.in), c.out) << c.what << ", whole";
    }
    for (size_t at = 0; at <= c.in.size(); ++at) {
        Translator t;
        std::string got = run(t, c.in.substr(0, at));
        got += run(t, c.in.substr(at));
        EXPECT_EQ(got, c.out) << c.what << ", split at " << at;
    }
    Translator t;
    std::string got;
    for (char b : c.in) got += run(t, std::string(1, b));
    EXPECT_EQ(got, c.out) << c.what << ", a byte at a time";
}

// Whether `s` is UTF-8 throughout: whole characters, shortest forms, no surrogates.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80                 ? 1
                     : b >= 0xC2 && b <= 0xDF ? 2
                     : b >= 0xE0 && b <= 0xEF ? 3
                     : b >= 0xF0 && b <= 0xF4 ? 4
                                              : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t ch = len == 1 ? b : b & (0x3F >> (len - 1));
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            ch = ch << 6 | (c & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ch < least[len] || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) return false;
        i += len;
    }
    return true;
}

const std::string Esc = "\x1b";

TEST(Cp437ToUtf8, GlyphsControlsAndPictures) {
    const Case cases[] = {
        {"text", "Hello, wall! ~{}", "Hello, wall! ~{}"},
        {"the shades and the full block", "\xb0\xb1\xb2\xdb", "\u2591\u2592\u2593\u2588"},
        {"a frame", "\xc9\xcd\xbb\r\n\xba \xba\r\n\xc8\xcd\xbc",
         "\u2554\u2550\u2557\r\n\u2551 \u2551\r\n\u255a\u2550\u255d"},
        {"a letter of the code page", "Ren\x82", "Ren\u00e9"},
        {"255 is the no-break space",
         "a\xff"
         "b",
         "a\u00a0b"},
        {"the controls a terminal acts on", std::string("\0\a\b\t\n\f\r", 7),
         std::string("\0\a\b\t\n\f\r", 7)},
        {"the pictures of the other controls", "\x01\x02\x0b\x0e\x18\x19\x1a\x1c\x1f\x7f",
         "\u263a\u263b\u2642\u266b\u2191\u2193\u2192\u221f\u25bc\u2302"},
    };
    for (const Case& c : cases) check<Cp437ToUtf8>(c);
}

TEST(Cp437ToUtf8, EscapeSequencesGoWholeAndAsTheyCame) {
    const std::string seventy(70, ';');
    // ESC "[" and 62 more: the longest sequence held whole.
    const std::string held = Esc + "[" + std::string(Cp437ToUtf8::SequenceHold - 2, ';');
    const Case cases[] = {
        {"colours", Esc + "[0;1;33mA" + Esc + "[0m", Esc + "[0;1;33mA" + Esc + "[0m"},
        {"the clear screen and the home", Esc + "[2J" + Esc + "[H", Esc + "[2J" + Esc + "[H"},
        {"a private sequence", Esc + "[?25l\xdb", Esc + "[?25l\u2588"},
        {"ESC and one byte", Esc + "7x" + Esc + "8", Esc + "7x" + Esc + "8"},
        {"a sequence right after a glyph", "\xb0" + Esc + "[1m\xb0", "\u2591" + Esc + "[1m\u2591"},
        {"ESC ESC: the second begins the sequence", Esc + Esc + "[2J", Esc + Esc + "[2J"},
        {"a control ends a sequence unfinished", Esc + "[1\r2m", Esc + "[1\r2m"},
        {"a control that is a picture, in a sequence", Esc + "[1\x1a", Esc + "[1\u2192"},
        {"a byte from 128 up in a sequence: eaten to its final byte", "a" + Esc + "[1\xb0;2mb",
         "ab"},
        {"DEL in a sequence", "a" + Esc + "[1\x7fmb", "ab"},
        {"the eaten sequence ends at a control too", Esc + "[\xdb\r\xdb", "\r\u2588"},
        {"ESC and a byte from 128 up are eaten together", "a" + Esc + "\xb0" + "b", "ab"},
        {"a sequence longer than the hold", Esc + "[" + seventy + "m\xb0",
         Esc + "[" + seventy + "m\u2591"},
        {"past the hold a byte from 128 up goes alone", Esc + "[" + seventy + "\xb0m\xb0",
         Esc + "[" + seventy + "m\u2591"},
        {"as long as the hold: a byte from 128 up still eats it", held + "\xb0mb", "b"},
        {"a byte past the hold: it goes as it comes", held + ";\xb0mb", held + ";mb"},
        {"a control ends a sequence past the hold", Esc + "[" + seventy + "\r2m",
         Esc + "[" + seventy + "\r2m"},
        {"ESC past the hold begins the next", Esc + "[" + seventy + Esc + "[1m\xb0",
         Esc + "[" + seventy + Esc + "[1m\u2591"},
        {"a control right after ESC ends it", Esc + "\x18" + Esc + "\r",
         Esc + "\u2191" + Esc + "\r"},
    };
    for (const Case& c : cases) check<Cp437ToUtf8>(c);
}

TEST(Cp437ToUtf8, AnUnfinishedSequenceIsHeldUntilItsEnd) {
    Cp437ToUtf8 t;
    EXPECT_EQ(run(t, "ab" + Esc + "[1;3"), "ab");
    EXPECT_EQ(run(t, "3"), "");
    EXPECT_EQ(run(t, "m\xdb"), Esc + "[1;33m\u2588");
    EXPECT_EQ(run(t, Esc), "");
    t.reset();
    EXPECT_EQ(run(t, "[2J"), "[2J") << "after a reset nothing is held";
}

TEST(Cp437ToUtf8, EveryByteGoesOutAsUtf8AndNoneAs255) {
    for (int b = 0; b < 256; ++b) {
        if (b == 0x1B) continue;
        Cp437ToUtf8 t;
        const std::string out = run(t, std::string(1, static_cast<char>(b)));
        EXPECT_TRUE(valid_utf8(out)) << b;
        EXPECT_EQ(out.find('\xff'), std::string::npos) << b;
        if (b >= 128) {
            std::string want;
            hw::put_utf8(want, hw::cp437_to_unicode(static_cast<uint8_t>(b)));
            EXPECT_EQ(out, want) << b;
        }
    }
    // Whatever comes, sequences and garbage included, what goes out is UTF-8.
    std::string all;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) all += static_cast<char>((b * 37 + round * 101) & 0xFF);
    Cp437ToUtf8 t;
    EXPECT_TRUE(valid_utf8(run(t, all)));
}

TEST(Utf8ToCp437, EveryGlyphFrom128UpComesBackAsItsByte) {
    // What a UTF-8 caller is shown of the upper half, typed or pasted back, is the same byte.
    for (int b = 128; b < 256; ++b) {
        Cp437ToUtf8 out;
        Utf8ToCp437 in;
        EXPECT_EQ(run(in, run(out, std::string(1, static_cast<char>(b)))),
                  std::string(1, static_cast<char>(b)))
            << b;
    }
}

TEST(Utf8ToCp437, CharactersWithAGlyphBecomeTheirBytes) {
    const Case cases[] = {
        {"ASCII, controls included", std::string("Hi\r\b\x1b[A\x7f\0", 10),
         std::string("Hi\r\b\x1b[A\x7f\0", 10)},
        {"a letter of the code page", "Ren\u00e9\r", "Ren\x82\r"},
        {"capital e acute", "\u00c9", "\x90"},
        {"the shades and the blocks", "\u2591\u2588\u2593", "\xb0\xdb\xb2"},
        {"the no-break space", "\u00a0", "\xff"},
        {"a look-alike: beta for sharp s", "\u03b2", "\xe1"},
    };
    for (const Case& c : cases) check<Utf8ToCp437>(c);
}

TEST(Utf8ToCp437, OtherCharactersAreOneKeyDroppedWhole) {
    const Case cases[] = {
        {"the euro sign", "a\u20acb", "ab"},
        {"four bytes", "a\U0001F600b", "ab"},
        {"a C1 control", "a\u0085b", "ab"},
        {"the smiley is a picture, not Ctrl-A", "a\u263ab", "ab"},
        {"the up arrow is no Ctrl-X", "a\u2191b", "ab"},
        {"the house is no DEL", "a\u2302b", "ab"},
    };
    for (const Case& c : cases) check<Utf8ToCp437>(c);
}

TEST(Utf8ToCp437, MalformedSequencesAreDropped) {
    const Case cases[] = {
        {"a stray continuation byte",
         "a\x80"
         "b",
         "ab"},
        {"continuation bytes in a row",
         "a\x80\xbf\xa9"
         "b",
         "ab"},
        {"bytes that never begin a character",
         "a\xc0\xc1\xf5\xfe\xff"
         "b",
         "ab"},
        {"an overlong NUL",
         "a\xc0\x80"
         "b",
         "ab"},
        {"an overlong three-byte form",
         "a\xe0\x80\xa9"
         "b",
         "ab"},
        // Overlong forms of characters that have a glyph: read as the character, they would be
        // the glyph's byte.
        {"an overlong three-byte e acute", "a\xe0\x83\xa9", "a"},
        {"an overlong three-byte no-break space", "a\xe0\x82\xa0", "a"},
        {"an overlong three-byte beta", "a\xe0\x8e\xb2", "a"},
        {"an overlong four-byte e acute", "a\xf0\x80\x83\xa9", "a"},
        {"a surrogate",
         "a\xed\xa0\x80"
         "b",
         "ab"},
        {"beyond U+10FFFF",
         "a\xf4\x90\x80\x80"
         "b",
         "ab"},
        {"a lead cut short by ASCII",
         "a\xc3"
         "b",
         "ab"},
        {"a lead cut short by a lead", "\xe2\x96\xc3\xa9", "\x82"},
        {"a four-byte lead cut short late", "\xf0\x9f\x98\r", "\r"},
    };
    for (const Case& c : cases) check<Utf8ToCp437>(c);
}

TEST(Utf8ToCp437, ACharacterSplitAcrossReadsWaitsForItsRest) {
    Utf8ToCp437 t;
    EXPECT_EQ(run(t, "x\xe2"), "x");
    EXPECT_EQ(run(t, "\x96"), "");
    EXPECT_EQ(run(t, "\x88y"), "\xdby");
    EXPECT_EQ(run(t, "\xc3"), "");
    t.reset();
    EXPECT_EQ(run(t, "\xa9"), "") << "after a reset a continuation byte is stray";
}

} // namespace
