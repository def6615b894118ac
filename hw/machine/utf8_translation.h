// A caller whose terminal speaks UTF-8 instead of code page 437: the two pure machines that
// stand between the door's bytes and such a caller's line. Everything the door keeps and
// sends is code page 437; only the line's bytes are UTF-8. No I/O: bytes in, bytes out, the
// state kept between calls, so a sequence or a character split across calls comes out as if
// it had come whole.
//
// Cp437ToUtf8, the door's bytes as they go out:
// - A glyph is its character in UTF-8, by the one code page 437 table (hw/machine/cp437.h):
//   32-126 as they are, 128-255 as their characters (255, the no-break space, is U+00A0, so
//   no 255 ever leaves), and the pictures of 1-31 and 127 (the smiley, the arrows, the house)
//   as theirs.
// - The controls a caller's terminal acts on go as they are: NUL (padding, shown by no
//   terminal), BEL, BS, TAB, LF, FF (the clear screen of a caller without ANSI), CR and ESC.
//   Every other byte below 32, and 127, is a picture, as the local console draws it.
// - An escape sequence goes out whole and as it came: ESC and the byte after it; ESC "[", its
//   parameter and intermediate bytes (32-63) and its final byte (64-126). It is held until it
//   is complete. One longer than SequenceHold goes out as it comes from there on (a byte from
//   127 up in that part is dropped alone, so the terminal still gets the final byte).
// - A control byte inside a sequence ends it unfinished: what was held goes, then the byte is
//   taken as on its own (ESC begins the next sequence).
// - A byte from 127 up inside a sequence has no place in one: as the local console eats such
//   a sequence up to its final byte (ESC and one such byte after it, together), nothing of it
//   goes out, and no lone byte of 128 or more ever reaches the line.
// So what goes out is UTF-8 throughout, and the same bytes a code page 437 caller gets but for
// the glyphs.
//
// Utf8ToCp437, the caller's bytes as they come in:
// - ASCII (0-127) is itself.
// - A character with a code page 437 glyph from 128 up becomes that byte (typed é is 130, the
//   no-break space 255); a few look-alikes count as the glyph they look like (beta for sharp
//   s, mu for micro, the ohm sign for omega).
// - Any other character is one key the door never sees: dropped whole, never several keys.
//   The pictures of 1-31 and 127 are among them: typed, they are pictures, not controls (an
//   arrow pasted is no Ctrl-X).
// - A malformed sequence (a stray continuation byte, a lead byte that is never one, an overlong
//   form, a surrogate, a lead cut short by another byte) is dropped; the byte that cut it short
//   is read afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hw {

class Cp437ToUtf8 {
public:
    // The longest escape sequence held back whole; no sequence the door or a wall of ANSI art
    // sends comes near it.
    static constexpr size_t SequenceHold = 64;

    // Appends the UTF-8 for the door's `n` bytes to `out`.
    void translate(const uint8_t* bytes, size_t n, std::string& out);
    // Back to the start: nothing held, no sequence under way.
    void reset();

private:
    enum class State {
        Ground,
        Escape,   // after ESC (held)
        Csi,      // after ESC "[" (held)
        CsiGoing, // a sequence outgrew the hold: it goes as it comes, to its final byte
        Eating,   // a sequence with a byte from 127 up in it: dropped to its final byte
    } state_ = State::Ground;
    std::string held_;

    void ground(uint8_t byte, std::string& out);
};

class Utf8ToCp437 {
public:
    // Appends the code page 437 bytes for the caller's `n` bytes to `out`.
    void translate(const uint8_t* bytes, size_t n, std::string& out);
    void reset();

private:
    char32_t ch_ = 0;   // the character being read, its bits so far
    int left_ = 0;      // continuation bytes still to come
    uint8_t lo_ = 0x80; // the range the next continuation byte must lie in (overlong forms,
    uint8_t hi_ = 0xBF; // surrogates and characters beyond U+10FFFF are malformed)

    void begin(uint8_t byte, std::string& out);
};

} // namespace hw
