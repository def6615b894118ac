#include "tools/scroll/wall_marks.h"

#include "scrawlix/machine/ending.h"

#include <algorithm>

namespace scroll {

std::string read_at(hw::DosFile& file, int64_t pos, size_t n) {
    std::string bytes(n, '\0');
    file.seek(pos);
    size_t got = 0;
    while (got < n) {
        const size_t r = file.read(bytes.data() + got, n - got);
        if (r == 0) hw::raise_error(hw::err::InputPastEnd);
        got += r;
    }
    return bytes;
}

namespace {

// The wall read from its end towards its start, one block in memory at a time.
class BackwardBytes {
public:
    explicit BackwardBytes(hw::DosFile& file) : file_(file) {}
    unsigned char at(int64_t pos) {
        if (pos < start_ || pos >= start_ + int64_t(block_.size())) {
            start_ = std::max<int64_t>(0, pos + 1 - BlockSize);
            block_ = read_at(file_, start_, size_t(pos + 1 - start_));
        }
        return static_cast<unsigned char>(block_[size_t(pos - start_)]);
    }

private:
    hw::DosFile& file_;
    int64_t start_ = 0;
    std::string block_;
};

struct Line {
    int64_t start;  // offset of its first byte
    bool clean;     // no CR or LF of its own: a line the door may have written
    bool signature; // "-" and a name
};

// The line whose CR LF lies at `end`.
Line line_ending_at(BackwardBytes& bytes, int64_t end) {
    bool only_dashes = true, clean = true;
    int64_t start = end;
    while (start > 0) {
        const unsigned char b = bytes.at(start - 1);
        if (b == '\n' && start >= 2 && bytes.at(start - 2) == '\r') break;
        only_dashes = only_dashes && b == '-';
        clean = clean && b != '\r' && b != '\n';
        --start;
    }
    const int64_t size = end - start;
    const bool signature =
        clean && size >= 1 && bytes.at(start) == '-' && (size == 1 || !only_dashes);
    return {start, clean, signature};
}

} // namespace

WallLayout read_layout(hw::DosFile& file) {
    WallLayout w;
    w.length = file.length();
    const int64_t window_start = std::max<int64_t>(0, w.length - EofWindow);
    const std::string window = read_at(file, window_start, size_t(w.length - window_start));
    const size_t eof_at = window.find('\x1a');
    w.text_end = eof_at == std::string::npos ? w.length : window_start + int64_t(eof_at);
    w.run_start = w.text_end;
    if (w.text_end == 0) return w;
    BackwardBytes bytes(file);
    if (w.text_end < 2 || bytes.at(w.text_end - 2) != '\r' || bytes.at(w.text_end - 1) != '\n') {
        w.parsed = false;
        return w;
    }
    // From the end: each signature line with a line before it closes one more mark.
    int64_t end = w.text_end - 2, mark_end = w.text_end;
    for (;;) {
        const Line signature = line_ending_at(bytes, end);
        if (!signature.signature || signature.start == 0) break;
        const Line mark = line_ending_at(bytes, signature.start - 2);
        if (!mark.clean) break;
        w.marks.push_back({mark.start, signature.start, mark_end});
        w.run_start = mark.start;
        if (mark.start == 0) break;
        end = mark.start - 2;
        mark_end = mark.start;
    }
    std::reverse(w.marks.begin(), w.marks.end());
    return w;
}

Mark read_mark(hw::DosFile& file, const MarkSpan& span) {
    Mark m;
    m.bytes = read_at(file, span.start, size_t(span.end - span.start));
    const size_t sig = size_t(span.signature - span.start);
    m.text = m.bytes.substr(0, sig - 2);
    m.signer = m.bytes.substr(sig + 1, m.bytes.size() - sig - 3);
    return m;
}

std::string mark_bytes(const std::string& text, const std::string& signer) {
    return text + "\r\n-" + signer + "\r\n";
}

} // namespace scroll
