#include "hw/host/keydecode.h"

#include "hw/host/frame.h"
#include "hw/machine/keys.h"

namespace hw::host {

namespace {

constexpr uint8_t Esc = 27;

// Modifier bits, the same as in xterm's modifier parameter minus one (its Meta bit, 8, is
// folded into Alt).
constexpr int Shift = 1, Alt = 2, Ctrl = 4;

int xterm_modifiers(int param) {
    if (param < 2) return 0;
    int bits = param - 1;
    return (bits & 1 ? Shift : 0) | (bits & (2 | 8) ? Alt : 0) | (bits & 4 ? Ctrl : 0);
}

// The keys of the cursor block in the order of the columns below.
enum Cursor : uint8_t { Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del };
// PC scan codes of the cursor block, plain, with Ctrl and with Alt. Shift gives the plain
// code on the PC as well. The Ctrl-Up/Down/Ins/Del and Alt codes are the enhanced keyboard's.
constexpr uint8_t CursorScan[10][3] = {
    {71, 119, 151}, {72, 141, 152}, {73, 132, 153}, {75, 115, 155}, {77, 116, 157},
    {79, 117, 159}, {80, 145, 160}, {81, 118, 161}, {82, 146, 162}, {83, 147, 163},
};

// What a sequence stands for: a function key, a cursor key, Shift-Tab or a character of the
// keypad, and the modifiers the sequence itself implies.
struct Target {
    enum Kind : uint8_t { None, Function, CursorKey, BackTab, Char } kind = None;
    uint8_t n = 0; // F number, Cursor, or the character
    int mods = 0;
};

constexpr Target fkey(int n, int mods = 0) {
    return {Target::Function, static_cast<uint8_t>(n), mods};
}
constexpr Target cursor(Cursor c, int mods = 0) {
    return {Target::CursorKey, c, mods};
}
constexpr Target character(char c) {
    return {Target::Char, static_cast<uint8_t>(c), 0};
}

// The word Alt with an ordinary key gives: no character, the key's scan code; the digit row
// and Tab have Alt codes of their own.
uint16_t alt_word(uint8_t ch) {
    if (ch >= '1' && ch <= '9') return key_word(static_cast<uint8_t>(120 + ch - '1'), 0);
    if (ch == '0') return key_word(129, 0);
    if (ch == '-') return key_word(130, 0);
    if (ch == '=') return key_word(131, 0);
    if (ch == '\t') return key_word(165, 0);
    return key_word(static_cast<uint8_t>(key_word_for_char(ch == 127 ? 8 : ch) >> 8), 0);
}

uint16_t word_for(const Target& t, int mods) {
    mods |= t.mods;
    switch (t.kind) {
    case Target::Function:
        return function_key_word(t.n, mods & Shift, mods & Ctrl, mods & Alt);
    case Target::CursorKey:
        return key_word(CursorScan[t.n][mods & Alt ? 2 : mods & Ctrl ? 1 : 0], 0);
    case Target::BackTab:
        return key_word(mods & Alt ? 165 : mods & Ctrl ? 148 : 15, 0);
    case Target::Char:
        return mods & Alt ? alt_word(t.n) : key_word_for_char(t.n);
    case Target::None:
        break;
    }
    return 0;
}

// ESC [ n ~ (and rxvt's ESC [ n $ / ^ / @): the number's key. 1-6 are the VT220 editing keys
// (xterm, tmux, screen, the Linux console), 7 and 8 rxvt's Home and End; 11-14 are rxvt's
// F1-F4. 23 and 24 are F11 and F12 everywhere; rxvt and the Linux console send the same for
// Shift-F1 and Shift-F2, and 25-34 (F13-F20 on a VT220) for Shift-F3 to Shift-F10.
Target tilde_key(int n) {
    switch (n) {
    case 1:
        return cursor(Home);
    case 2:
        return cursor(Ins);
    case 3:
        return cursor(Del);
    case 4:
        return cursor(End);
    case 5:
        return cursor(PgUp);
    case 6:
        return cursor(PgDn);
    case 7:
        return cursor(Home);
    case 8:
        return cursor(End);
    case 11:
        return fkey(1);
    case 12:
        return fkey(2);
    case 13:
        return fkey(3);
    case 14:
        return fkey(4);
    case 15:
        return fkey(5);
    case 17:
        return fkey(6);
    case 18:
        return fkey(7);
    case 19:
        return fkey(8);
    case 20:
        return fkey(9);
    case 21:
        return fkey(10);
    case 23:
        return fkey(11);
    case 24:
        return fkey(12);
    case 25:
        return fkey(3, Shift);
    case 26:
        return fkey(4, Shift);
    case 28:
        return fkey(5, Shift);
    case 29:
        return fkey(6, Shift);
    case 31:
        return fkey(7, Shift);
    case 32:
        return fkey(8, Shift);
    case 33:
        return fkey(9, Shift);
    case 34:
        return fkey(10, Shift);
    default:
        return {};
    }
}

// ESC [ x and ESC [ 1 ; m x. Lower-case arrows are rxvt's Shift-arrows.
Target csi_letter_key(uint8_t final) {
    switch (final) {
    case 'A':
        return cursor(Up);
    case 'B':
        return cursor(Down);
    case 'C':
        return cursor(Right);
    case 'D':
        return cursor(Left);
    case 'H':
        return cursor(Home);
    case 'F':
        return cursor(End);
    case 'P':
        return fkey(1);
    case 'Q':
        return fkey(2);
    case 'R':
        return fkey(3);
    case 'S':
        return fkey(4);
    case 'Z':
        return {Target::BackTab, 0, 0};
    case 'a':
        return cursor(Up, Shift);
    case 'b':
        return cursor(Down, Shift);
    case 'c':
        return cursor(Right, Shift);
    case 'd':
        return cursor(Left, Shift);
    default:
        return {};
    }
}

// ESC O x: cursor and F1-F4 keys in application mode, rxvt's Ctrl-arrows (lower case), and
// the numeric keypad in application mode.
Target ss3_key(uint8_t final) {
    switch (final) {
    case 'a':
        return cursor(Up, Ctrl);
    case 'b':
        return cursor(Down, Ctrl);
    case 'c':
        return cursor(Right, Ctrl);
    case 'd':
        return cursor(Left, Ctrl);
    case 'M':
        return character('\r');
    case 'X':
        return character('=');
    case 'j':
        return character('*');
    case 'k':
        return character('+');
    case 'l':
        return character(',');
    case 'm':
        return character('-');
    case 'n':
        return character('.');
    case 'o':
        return character('/');
    default:
        break;
    }
    if (final >= 'p' && final <= 'y') return character(static_cast<char>('0' + final - 'p'));
    if (final == 'Z') return {};
    return csi_letter_key(final);
}

// The numbers of a parameter string of digits and semicolons; false for anything else
// (private markers, sub-parameters), which no key sends.
struct Params {
    int value[4] = {};
    int count = 0;
};

bool parse_params(const uint8_t* p, size_t n, Params& out) {
    out = Params{};
    if (n == 0) return true;
    int current = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] >= '0' && p[i] <= '9') {
            if (current < 10000) current = current * 10 + (p[i] - '0');
        } else if (p[i] == ';') {
            if (out.count < 4) out.value[out.count] = current;
            ++out.count;
            current = 0;
        } else {
            return false;
        }
    }
    if (out.count < 4) out.value[out.count] = current;
    ++out.count;
    return out.count <= 4;
}

bool is_final(uint8_t b) {
    return b >= 0x40 && b <= 0x7E;
}
bool is_param(uint8_t b) {
    return b >= 0x30 && b <= 0x3F;
}

} // namespace

void KeyDecoder::emit(uint16_t word) {
    if (word != 0 && words_.size() < MaxWaiting) words_.push_back(word);
}

void KeyDecoder::feed(uint8_t b, int64_t now_ms) {
    tick(now_ms);
    last_byte_ms_ = now_ms;
    switch (state_) {
    case State::Ground:
        ground(b);
        break;
    case State::Esc:
        if (b == '[' || b == 'O') {
            state_ = b == '[' ? State::Csi : State::Ss3;
            alt_ = false;
            nparams_ = 0;
        } else if (b == Esc) {
            state_ = State::EscEsc;
        } else if (b < 0x80) {
            emit(alt_word(b));
            state_ = State::Ground;
        } else {
            abandon(b);
        }
        break;
    case State::EscEsc:
        if (b == '[' || b == 'O') {
            state_ = b == '[' ? State::Csi : State::Ss3;
            alt_ = true;
            nparams_ = 0;
        } else if (b == Esc) {
            emit(key_word_for_char(Esc)); // the oldest of three ESCs was a key of its own
        } else {
            emit(key_word_for_char(Esc));
            state_ = State::Esc;
            feed(b, now_ms);
        }
        break;
    case State::Csi:
        if (nparams_ == 0 && b == '[') {
            state_ = State::CsiBracket;
        } else if (is_param(b)) {
            if (nparams_ == MaxParamBytes)
                state_ = State::Skip;
            else
                params_[nparams_++] = b;
        } else if (b == '$' || is_final(b)) {
            finish_csi(b);
            state_ = State::Ground;
        } else if (b >= 0x20 && b < 0x30) {
            state_ = State::Skip; // intermediate bytes: no key sends them
        } else {
            abandon(b);
        }
        break;
    case State::CsiBracket:
        if (is_final(b)) {
            if (b >= 'A' && b <= 'E') emit(word_for(fkey(b - 'A' + 1), alt_ ? Alt : 0));
            state_ = State::Ground;
        } else {
            abandon(b);
        }
        break;
    case State::Ss3:
        if (is_param(b)) {
            if (nparams_ == MaxParamBytes)
                state_ = State::Skip;
            else
                params_[nparams_++] = b;
        } else if (is_final(b)) {
            finish_ss3(b);
            state_ = State::Ground;
        } else {
            abandon(b);
        }
        break;
    case State::Skip:
        if (b == '$' || is_final(b))
            state_ = State::Ground;
        else if (b < 0x20 || b > 0x3F)
            abandon(b);
        break;
    case State::Utf8:
        if (b >= 0x80 && b <= 0xBF) {
            utf8_ = utf8_ << 6 | (b & 0x3F);
            if (--utf8_left_ == 0) {
                finish_utf8();
                state_ = State::Ground;
            }
        } else {
            abandon(b);
        }
        break;
    }
}

void KeyDecoder::ground(uint8_t b) {
    if (b == Esc) {
        state_ = State::Esc;
    } else if (b < 0x80) {
        emit(key_word_for_char(b == 127 ? 8 : b)); // DEL is the Backspace key of most terminals
    } else if (b >= 0xC2 && b <= 0xF4) {
        utf8_len_ = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        utf8_left_ = utf8_len_ - 1;
        utf8_ = b & (0x7F >> utf8_len_);
        state_ = State::Utf8;
    }
    // Other bytes above 127 (stray continuation bytes, C0/C1 leads, F5-FF) are no character.
}

void KeyDecoder::abandon(uint8_t b) {
    // A lone ESC before a byte that starts nothing is the ESC key; anything longer is dropped.
    if (state_ == State::Esc) emit(key_word_for_char(Esc));
    state_ = State::Ground;
    ground(b);
}

void KeyDecoder::finish_csi(uint8_t final) {
    Params p;
    if (!parse_params(params_, nparams_, p)) return;
    int mods = alt_ ? Alt : 0;
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        if (p.count == 0 || p.count > 2) return;
        Target t = tilde_key(p.value[0]);
        if (t.kind == Target::None) return;
        if (final == '~' && p.count == 2) mods |= xterm_modifiers(p.value[1]);
        if (final == '$') mods |= Shift;
        if (final == '^') mods |= Ctrl;
        if (final == '@') mods |= Ctrl | Shift;
        emit(word_for(t, mods));
        return;
    }
    // Modified keys come as ESC [ 1 ; m x; a first number other than 1 is some report, not a
    // key (a cursor position report ends in R as Shift-F3 does).
    if (p.count > 2 || (p.count >= 1 && p.value[0] > 1)) return;
    Target t = csi_letter_key(final);
    if (t.kind == Target::None) return;
    if (p.count == 2) mods |= xterm_modifiers(p.value[1]);
    emit(word_for(t, mods));
}

void KeyDecoder::finish_ss3(uint8_t final) {
    Params p;
    if (!parse_params(params_, nparams_, p)) return;
    Target t = ss3_key(final);
    if (t.kind == Target::None) return;
    // Older xterms and konsole put the modifier right after the O (ESC O 2 P).
    int mods = alt_ ? Alt : 0;
    if (p.count > 0) mods |= xterm_modifiers(p.value[p.count - 1]);
    emit(word_for(t, mods));
}

void KeyDecoder::finish_utf8() {
    char32_t ch = utf8_;
    bool overlong = (utf8_len_ == 3 && ch < 0x800) || (utf8_len_ == 4 && ch < 0x10000);
    if (overlong || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return;
    int glyph = unicode_to_cp437(ch);
    if (glyph > 0) emit(key_word(0, static_cast<uint8_t>(glyph)));
}

void KeyDecoder::tick(int64_t now_ms) {
    if (state_ == State::Ground || now_ms - last_byte_ms_ < EscTimeoutMs) return;
    const uint16_t esc = key_word_for_char(Esc);
    switch (state_) {
    case State::Esc:
        emit(esc);
        break;
    case State::EscEsc:
        emit(esc);
        emit(esc);
        break;
    case State::Csi:
    case State::Ss3:
        // Nothing after ESC [ or ESC O: Alt with that key.
        if (nparams_ == 0) {
            if (alt_) emit(esc);
            emit(alt_word(state_ == State::Csi ? '[' : 'O'));
        }
        break;
    default:
        break; // a partial sequence or character is dropped
    }
    state_ = State::Ground;
}

std::optional<int64_t> KeyDecoder::deadline() const {
    if (state_ == State::Ground) return std::nullopt;
    return last_byte_ms_ + EscTimeoutMs;
}

bool KeyDecoder::peek(uint16_t& word) const {
    if (words_.empty()) return false;
    word = words_.front();
    return true;
}

bool KeyDecoder::pop(uint16_t& word) {
    if (!peek(word)) return false;
    words_.pop_front();
    return true;
}

} // namespace hw::host
