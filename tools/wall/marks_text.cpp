#include "tools/wall/marks_text.h"

#include "hw/host/frame.h"

#include <algorithm>

namespace wall_tool {

std::string shown(const std::string& cp437) {
    std::string out;
    out.reserve(cp437.size());
    for (const char c : cp437) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32) {
            out += '^';
            out += char('@' + b);
        } else if (b == 127) {
            out += "^?";
        } else if (b < 128) {
            out += c;
        } else {
            hw::put_utf8(out, hw::cp437_to_unicode(b));
        }
    }
    return out;
}

size_t columns(const std::string& utf8) {
    return size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equal_lower(char a, char b) {
    return lower(a) == lower(b);
}

} // namespace

bool same_ignoring_case(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), equal_lower);
}

bool contains_ignoring_case(const std::string& text, const std::string& part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), equal_lower) !=
           text.end();
}

uint64_t mark_hash(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h == 0 ? 1 : h;
}

bool LineReader::fill() {
    if (eof_) return false;
    char block[16384];
    const size_t got = file_.read(block, sizeof block);
    if (got == 0) {
        eof_ = true;
        return false;
    }
    offset_ += int64_t(pos_);
    buf_.erase(0, pos_);
    pos_ = 0;
    buf_.append(block, got);
    return true;
}

bool LineReader::next(std::string& line, int64_t& start, int64_t& end) {
    size_t searched = pos_;
    for (;;) {
        const size_t crlf = buf_.find("\r\n", searched);
        if (crlf != std::string::npos) {
            line = buf_.substr(pos_, crlf - pos_);
            start = offset_ + int64_t(pos_);
            pos_ = crlf + 2;
            end = offset_ + int64_t(pos_);
            return true;
        }
        searched = buf_.size() > pos_ ? buf_.size() - 1 : pos_;
        const size_t from = pos_;
        if (!fill()) {
            if (pos_ >= buf_.size()) return false;
            line = buf_.substr(pos_);
            start = offset_ + int64_t(pos_);
            pos_ = buf_.size();
            end = offset_ + int64_t(pos_);
            return true;
        }
        searched -= from - pos_; // fill() moved the unread part to the front
    }
}

std::vector<scroll::Mark> archive_marks(hw::DosFile& file) {
    std::vector<scroll::Mark> marks;
    file.seek(0);
    LineReader lines(file);
    std::string line, previous;
    int64_t start = 0, end = 0;
    bool have_previous = false;
    while (lines.next(line, start, end)) {
        const bool clean = line.find_first_of("\r\n") == std::string::npos;
        const bool signature =
            clean && !line.empty() && line[0] == '-' &&
            (line.size() == 1 || line.find_first_not_of('-') != std::string::npos);
        if (have_previous && signature) {
            scroll::Mark m;
            m.text = previous;
            m.signer = line.substr(1);
            m.bytes = scroll::mark_bytes(m.text, m.signer);
            marks.push_back(std::move(m));
            have_previous = false;
            continue;
        }
        previous = line;
        have_previous = clean;
    }
    return marks;
}

std::string listing_line(const std::string& number, const scroll::Mark& mark, size_t signer_width) {
    std::string out(number.size() < 5 ? 5 - number.size() : 0, ' ');
    out += number + "  ";
    const std::string signer = shown(mark.signer);
    out += signer;
    const size_t width = columns(signer);
    if (width < signer_width) out.append(signer_width - width, ' ');
    out += "  " + shown(mark.text);
    return out;
}

} // namespace wall_tool
