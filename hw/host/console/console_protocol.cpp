#include "hw/host/console/console_protocol.h"

#include "hw/machine/visible_text.h"

#include <algorithm>
#include <charconv>

namespace hw::host::console {

namespace {

constexpr uint8_t Esc = 0x1b;
// One more than MaxReportedSize has: a size out of range (a pseudo-terminal may say 65535 rows)
// is still read whole as a report, and dropped, rather than handed on as typed keys.
constexpr size_t MaxSizeDigits = 5;
constexpr size_t MaxSequenceBytes = 32;

bool is_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}

// A whole decimal number of at most `max_digits`, nothing else.
bool read_number(std::string_view text, int& out, size_t max_digits = 6) {
    if (text.empty() || text.size() > max_digits) return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

// The parameters of a sequence as numbers: digits separated by ';', each of 1 to 4 digits,
// at most `most` of them. False for anything else (an empty one, another byte).
bool read_params(std::string_view text, int* out, int most, int& count) {
    count = 0;
    while (true) {
        const size_t end = std::min(text.find(';'), text.size());
        // Digits only: a number of read_number may have a minus sign, which no sequence the
        // renderer writes has.
        if (end == 0 || text[0] < '0' || text[0] > '9') return false;
        if (count == most || !read_number(text.substr(0, end), out[count], 4)) return false;
        ++count;
        if (end == text.size()) return true;
        text.remove_prefix(end + 1);
    }
}

bool colour_param(int p) {
    return p == 0 || p == 5 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47) || (p >= 90 && p <= 97);
}

} // namespace

bool renderer_sequence(std::string_view body) {
    if (body.empty()) return false;
    const char final = body.back();
    const std::string_view params = body.substr(0, body.size() - 1);
    int p[4] = {};
    int count = 0;
    switch (final) {
    case 'H':
        return params.empty() || (read_params(params, p, 2, count) && count == 2);
    case 'm':
        if (!read_params(params, p, 4, count)) return false;
        for (int i = 0; i < count; ++i)
            if (!colour_param(p[i])) return false;
        return true;
    case 'J':
        return params == "2";
    case 'h':
    case 'l':
        return params == "?25";
    case 'q':
        return params.size() == 2 && params[0] >= '0' && params[0] <= '6' && params[1] == ' ';
    default:
        return false;
    }
}

std::string visible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t cp = 0;
        const size_t length = utf8_at(text, cp);
        if (length == 0 || !shows_as_glyph(cp)) {
            out += Placeholder;
            text.remove_prefix(length == 0 ? 1 : length);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

Request parse_request(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "ATTACH") return Request::Attach;
    if (line == "QUERY") return Request::Query;
    return Request::Bad;
}

std::string session_line(const SessionSummary& s) {
    std::string name = s.name.substr(0, MaxNameBytes);
    for (char& c : name) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 32 || b == 127) c = '?';
    }
    return "SESSION " + std::to_string(s.node) + " " + std::to_string(s.minutes_left) + " " + name +
           "\n";
}

std::string refusal_line(std::string_view word, std::string_view why) {
    std::string line(word);
    line += ' ';
    for (char c : why) line += (static_cast<uint8_t>(c) < 32 ? ' ' : c);
    return line + "\n";
}

Answer parse_answer(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Answer a;
    for (char c : line) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 32 || b == 127) return a; // Unknown
    }
    const size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
    if (word == "ATTACHED" && rest.empty()) {
        a.kind = Answer::Attached;
    } else if (word == "BUSY" || word == "REFUSED" || word == "BAD") {
        a.kind = word == "BUSY" ? Answer::Busy : word == "REFUSED" ? Answer::Refused : Answer::Bad;
        a.text = std::string(rest);
    } else if (word == "SESSION") {
        const size_t b1 = rest.find(' ');
        if (b1 == std::string_view::npos) return a;
        const size_t b2 = rest.find(' ', b1 + 1);
        const std::string_view node = rest.substr(0, b1);
        const std::string_view minutes = rest.substr(
            b1 + 1, b2 == std::string_view::npos ? std::string_view::npos : b2 - b1 - 1);
        const std::string_view name =
            b2 == std::string_view::npos ? std::string_view() : rest.substr(b2 + 1);
        SessionSummary session;
        if (!read_number(node, session.node) || !read_number(minutes, session.minutes_left) ||
            name.size() > MaxNameBytes)
            return a;
        session.name = std::string(name);
        a.session = session;
        a.kind = Answer::Session;
    }
    return a;
}

std::string end_notice(std::string_view why) {
    std::string notice = "\x1b_";
    notice += NoticeWord;
    for (char c : why.substr(0, MaxEndReasonBytes)) {
        const auto b = static_cast<uint8_t>(c);
        notice += b < 32 || b == 127 ? '?' : c;
    }
    return notice + "\x1b\\";
}

std::string size_report(int rows, int cols) {
    return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(cols) + "t";
}

// ---- ConsoleInput

void ConsoleInput::feed(const uint8_t* bytes, size_t n, std::string& keys) {
    for (size_t i = 0; i < n; ++i) byte(bytes[i], keys);
}

void ConsoleInput::flush(std::string& keys) {
    keys += held_;
    held_.clear();
}

bool ConsoleInput::size(int& rows, int& cols) const {
    if (rows_ == 0) return false;
    rows = rows_;
    cols = cols_;
    return true;
}

void ConsoleInput::byte(uint8_t b, std::string& keys) {
    if (held_.empty()) {
        if (b == Esc)
            held_ += static_cast<char>(b);
        else
            keys += static_cast<char>(b);
        return;
    }
    // held_ is ESC "[8;" digits [";" digits], or a beginning of it.
    const size_t at = held_.size();
    bool fits = false;
    if (at == 1)
        fits = b == '[';
    else if (at == 2)
        fits = b == '8';
    else if (at == 3)
        fits = b == ';';
    else {
        const size_t second = held_.find(';', 4);
        const size_t digits = second == std::string::npos ? at - 4 : at - second - 1;
        if (is_digit(b))
            fits = digits < MaxSizeDigits;
        else if (b == ';')
            fits = second == std::string::npos && digits > 0;
        else if (b == 't' && second != std::string::npos && digits > 0) {
            int rows = 0, cols = 0;
            read_number(std::string_view(held_).substr(4, second - 4), rows);
            read_number(std::string_view(held_).substr(second + 1), cols);
            held_.clear();
            // A report of a size no terminal has changes nothing; it is no key either.
            if (rows >= 1 && cols >= 1 && rows <= MaxReportedSize && cols <= MaxReportedSize) {
                rows_ = rows;
                cols_ = cols;
            }
            return;
        }
    }
    if (fits) {
        held_ += static_cast<char>(b);
        return;
    }
    // Not a report: what was held is keys, and this byte counts on its own (it may begin one).
    flush(keys);
    byte(b, keys);
}

// ---- FrameFilter

void FrameFilter::feed(const uint8_t* bytes, size_t n, std::string& out) {
    for (size_t i = 0; i < n; ++i) byte(bytes[i], out);
}

void FrameFilter::byte(uint8_t b, std::string& out) {
    switch (state_) {
    case State::Ground:
        if (b >= 0x20 && b < 0x7f) {
            out += static_cast<char>(b);
        } else if (b == Esc) {
            state_ = State::Esc;
        } else if (b >= 0xc2 && b <= 0xf4) {
            held_.assign(1, static_cast<char>(b));
            utf8_left_ = b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
            state_ = State::Utf8;
        }
        // any other control byte, and bytes that cannot begin a character, are dropped
        return;
    case State::Esc:
        if (b == '[') {
            held_ = "\x1b[";
            state_ = State::Csi;
        } else if (b == '_') {
            held_.clear(); // an application program command: the door's end notice, or dropped
            notice_too_long_ = false;
            state_ = State::Notice;
        } else if (b == ']' || b == 'P' || b == '^' || b == 'X') {
            state_ = State::Skip; // a string: dropped to its end
        } else if (b >= 0x20 && b < 0x30) {
            state_ = State::EscIntermediate; // such as a character set's choice, ESC "(0"
        } else {
            state_ = State::Ground;
            if (b == Esc || b < 0x20) byte(b, out);
        }
        return;
    case State::EscIntermediate:
        if (b >= 0x20 && b < 0x30) return;
        state_ = State::Ground;
        if (b < 0x20 || b > 0x7e) byte(b, out); // not its final byte: counts on its own
        return;
    case State::Csi:
    case State::CsiTooLong:
        if (b >= 0x40 && b <= 0x7e) {
            held_ += static_cast<char>(b);
            if (state_ == State::Csi && renderer_sequence(std::string_view(held_).substr(2)))
                out += held_;
            held_.clear();
            state_ = State::Ground;
        } else if (b >= 0x20 && b < 0x40) {
            // A sequence longer than any the renderer writes is dropped whole, and no more of
            // it is kept than that: a door that never ends one costs the console nothing.
            if (held_.size() >= MaxSequenceBytes) {
                held_.clear();
                state_ = State::CsiTooLong;
            } else if (state_ == State::Csi) {
                held_ += static_cast<char>(b);
            }
        } else {
            // A control byte or a byte above 0x7e ends the sequence, dropped, and counts on
            // its own.
            held_.clear();
            state_ = State::Ground;
            byte(b, out);
        }
        return;
    case State::Notice:
        if (b == 0x07 || b == Esc) {
            const std::string_view word = NoticeWord;
            if (!notice_too_long_ && held_.starts_with(word)) {
                ended_ = true;
                end_reason_ = held_.substr(word.size());
            }
            held_.clear();
            state_ = b == Esc ? State::Esc : State::Ground; // ESC "\": the "\" is dropped there
        } else if (held_.size() < NoticeWord.size() + MaxEndReasonBytes) {
            held_ += static_cast<char>(b);
        } else {
            notice_too_long_ = true; // dropped to its end, never taken for a notice
        }
        return;
    case State::Skip:
        if (b == 0x07) state_ = State::Ground;
        if (b == Esc) state_ = State::Esc; // ESC "\" ends the string; the "\" is dropped there
        return;
    case State::Utf8:
        if (b < 0x80 || b > 0xbf) {
            held_.clear();
            state_ = State::Ground;
            byte(b, out);
            return;
        }
        held_ += static_cast<char>(b);
        if (--utf8_left_ > 0) return;
        {
            const auto lead = static_cast<uint8_t>(held_[0]);
            char32_t cp = lead < 0xe0 ? lead & 0x1f : lead < 0xf0 ? lead & 0x0f : lead & 0x07;
            for (size_t i = 1; i < held_.size(); ++i)
                cp = cp << 6 | (static_cast<uint8_t>(held_[i]) & 0x3f);
            const char32_t least = held_.size() == 2 ? 0xa0 : held_.size() == 3 ? 0x800 : 0x10000;
            const bool surrogate = cp >= 0xd800 && cp <= 0xdfff;
            // C1 controls (U+0080 to U+009F) are controls to some terminals, and format
            // characters reorder or hide what is around them: dropped. The renderer's code
            // page 437 glyphs are none of them.
            if (cp >= least && !surrogate && cp <= 0x10ffff && shows_as_glyph(cp)) out += held_;
        }
        held_.clear();
        state_ = State::Ground;
        return;
    }
}

} // namespace hw::host::console
