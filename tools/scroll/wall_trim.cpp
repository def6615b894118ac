#include "tools/scroll/wall_trim.h"

#include "hw/dos.h"
#include "hw/machine/ending.h"

#include <algorithm>

namespace scroll {

namespace {

// The door looks for the end-of-file mark only this far from the end of the wall.
constexpr int64_t EofWindow = 128;
constexpr int64_t BlockSize = 64 * 1024;

// n bytes from `pos` on. Only a writer that ignores the lock can make them fewer, and then the
// wall is not read on.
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

// The wall read from its end towards its start, one block in memory at a time, so a wall of
// any size is scanned in bounded memory.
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

void restore(hw::DosFile& file, int64_t at, const std::string& covered, int64_t length) {
    try {
        file.seek(at);
        file.write(covered.data(), covered.size());
    } catch (const hw::DosError&) {
    }
    try {
        file.truncate(length);
    } catch (const hw::DosError&) {
    }
}

} // namespace

TrimResult trim_wall(const std::string& wall_name, int64_t keep) {
    keep = std::max<int64_t>(keep, 1);
    hw::DosFile file;
    if (const int e = hw::DosFile::try_open(wall_name, hw::DosFile::ReadWrite, file)) {
        if (e == hw::err::FileNotFound) return {Trim::NoWall, 0, 0};
        hw::raise_error(e);
    }
    file.lock();

    const int64_t length = file.length();
    const int64_t window_start = std::max<int64_t>(0, length - EofWindow);
    const std::string window = read_at(file, window_start, size_t(length - window_start));
    const size_t eof_at = window.find('\x1a');
    const int64_t text_end = eof_at == std::string::npos ? length : window_start + int64_t(eof_at);

    TrimResult result{Trim::WithinBound, 0, 0};
    if (text_end == 0) return result;
    BackwardBytes bytes(file);
    if (text_end < 2 || bytes.at(text_end - 2) != '\r' || bytes.at(text_end - 1) != '\n')
        return {Trim::Unparsed, 0, 0};

    // From the end: each signature line with a line before it closes one more mark.
    int64_t run_start = text_end, keep_from = text_end;
    int64_t end = text_end - 2;
    for (;;) {
        const Line signature = line_ending_at(bytes, end);
        if (!signature.signature || signature.start == 0) break;
        const Line mark = line_ending_at(bytes, signature.start - 2);
        if (!mark.clean) break;
        ++result.marks;
        run_start = mark.start;
        if (result.marks == keep) keep_from = mark.start;
        if (mark.start == 0) break;
        end = mark.start - 2;
    }
    if (result.marks <= keep) return result;

    // The kept marks and whatever follows the text move down over the oldest marks of the run.
    const std::string kept = read_at(file, keep_from, size_t(length - keep_from));
    const std::string covered = read_at(file, run_start, kept.size());
    try {
        file.seek(run_start);
        file.write(kept.data(), kept.size());
        file.truncate(run_start + int64_t(kept.size()));
    } catch (const hw::DosError&) {
        restore(file, run_start, covered, length);
        throw;
    }
    file.close();
    result.what = Trim::Trimmed;
    result.dropped = result.marks - keep;
    return result;
}

} // namespace scroll
