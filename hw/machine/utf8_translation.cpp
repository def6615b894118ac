#include "hw/machine/utf8_translation.h"

#include "hw/machine/cp437.h"

namespace hw {

namespace {

constexpr uint8_t Esc = 0x1B;

// What goes out for each byte outside a sequence: the byte itself for the controls a
// terminal acts on and for 32-126, else its glyph's UTF-8 (at most 3 bytes). Worked out once.
struct GoingOut {
    char bytes[256][4];
    uint8_t len[256];
    GoingOut() {
        for (int b = 0; b < 256; ++b) {
            std::string s;
            const bool as_is = (b >= 32 && b < 127) || b == 0 || b == '\a' || b == '\b' ||
                               b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == Esc;
            if (as_is)
                s += static_cast<char>(b);
            else
                put_utf8(s, cp437_to_unicode(static_cast<uint8_t>(b)));
            for (size_t i = 0; i < s.size(); ++i) bytes[b][i] = s[i];
            len[b] = static_cast<uint8_t>(s.size());
        }
    }
};

const GoingOut& going_out() {
    static const GoingOut table;
    return table;
}

bool in_sequence(uint8_t b) {
    return b >= 0x20 && b <= 0x3F; // parameter and intermediate bytes
}

bool final_byte(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}

} // namespace

void Cp437ToUtf8::reset() {
    state_ = State::Ground;
    held_.clear();
}

void Cp437ToUtf8::ground(uint8_t byte, std::string& out) {
    if (byte == Esc) {
        held_.assign(1, static_cast<char>(Esc));
        state_ = State::Escape;
        return;
    }
    const GoingOut& table = going_out();
    out.append(table.bytes[byte], table.len[byte]);
}

void Cp437ToUtf8::translate(const uint8_t* bytes, size_t n, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        switch (state_) {
        case State::Ground: {
            // Text runs of 32-126 go as they are, the most of what a wall holds.
            size_t run = i;
            while (run < n && bytes[run] >= 32 && bytes[run] < 127) ++run;
            if (run > i) {
                out.append(reinterpret_cast<const char*>(bytes + i), run - i);
                i = run - 1;
            } else {
                ground(b, out);
            }
            break;
        }
        case State::Escape:
            if (b == '[') {
                held_ += '[';
                state_ = State::Csi;
            } else if (b >= 127) {
                held_.clear(); // ESC and this byte are eaten together
                state_ = State::Ground;
            } else {
                out += held_;
                held_.clear();
                state_ = State::Ground;
                if (b < 32)
                    ground(b, out);
                else
                    out += static_cast<char>(b);
            }
            break;
        case State::Csi:
            if (in_sequence(b) && held_.size() < SequenceHold) {
                held_ += static_cast<char>(b);
            } else if (in_sequence(b) || final_byte(b)) {
                out += held_;
                out += static_cast<char>(b);
                held_.clear();
                state_ = final_byte(b) ? State::Ground : State::CsiGoing;
            } else if (b < 32) {
                out += held_;
                held_.clear();
                state_ = State::Ground;
                ground(b, out);
            } else {
                held_.clear();
                state_ = State::Eating;
            }
            break;
        case State::CsiGoing:
            // Its start has gone: a byte from 127 up is dropped alone, so the terminal still
            // gets the final byte it waits for.
            if (in_sequence(b)) {
                out += static_cast<char>(b);
            } else if (final_byte(b)) {
                out += static_cast<char>(b);
                state_ = State::Ground;
            } else if (b < 32) {
                state_ = State::Ground;
                ground(b, out);
            }
            break;
        case State::Eating:
            if (final_byte(b)) {
                state_ = State::Ground;
            } else if (b < 32) {
                state_ = State::Ground;
                ground(b, out);
            }
            break;
        }
    }
}

void Utf8ToCp437::reset() {
    ch_ = 0;
    left_ = 0;
    lo_ = 0x80;
    hi_ = 0xBF;
}

void Utf8ToCp437::begin(uint8_t byte, std::string& out) {
    lo_ = 0x80;
    hi_ = 0xBF;
    if (byte < 0x80) {
        out += static_cast<char>(byte);
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        ch_ = byte & 0x1F;
        left_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        ch_ = byte & 0x0F;
        left_ = 2;
        if (byte == 0xE0) lo_ = 0xA0; // below: an overlong form
        if (byte == 0xED) hi_ = 0x9F; // above: a surrogate
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        ch_ = byte & 0x07;
        left_ = 3;
        if (byte == 0xF0) lo_ = 0x90; // below: an overlong form
        if (byte == 0xF4) hi_ = 0x8F; // above: beyond U+10FFFF
    }
    // 0x80-0xC1 and 0xF5-0xFF never begin a character: dropped.
}

void Utf8ToCp437::translate(const uint8_t* bytes, size_t n, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (left_ == 0) {
            begin(b, out);
            continue;
        }
        if (b < lo_ || b > hi_) {
            left_ = 0; // the character so far is dropped; this byte is read afresh
            begin(b, out);
            continue;
        }
        ch_ = ch_ << 6 | (b & 0x3F);
        lo_ = 0x80;
        hi_ = 0xBF;
        if (--left_ > 0) continue;
        // The pictures of the controls (below 128) are no keys.
        if (const int glyph = unicode_to_cp437(ch_); glyph >= 128) out += static_cast<char>(glyph);
    }
}

} // namespace hw
