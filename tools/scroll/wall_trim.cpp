#include "tools/scroll/wall_trim.h"

#include "hw/dos.h"
#include "hw/machine/ending.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace scroll {

namespace {

constexpr const char* ArchiveName = "SKRIBO.OLD";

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
        file.sync();
    } catch (const hw::DosError&) {
    }
}

// The archive lies beside the wall's own file. Where the wall is a symbolic link, as in the
// door directories of the nodes that share one wall, that is beside the link's target, so the
// marks of every node go into one archive in the order they left the wall. Gives the archive's
// host path, which serves as its DOS name too.
std::string archive_beside(const std::string& wall_name) {
    std::string wall_path;
    if (const int e = hw::dos_resolve(wall_name, wall_path)) hw::raise_error(e);
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(wall_path, ec);
    if (ec) hw::raise_error(hw::err::PathNotFound);
    return (target.parent_path() / ArchiveName).string();
}

// Appends the wall's bytes from `from` to `to` (whole marks) to the archive, created when
// missing and held under the same exclusive lock as the wall, and brings them to the disk. An
// archive whose last line has no line end gets one first, so the first mark stays a line of its
// own. A failure cuts the archive back to what it held and raises.
void archive_marks(hw::DosFile& wall, int64_t from, int64_t to, const std::string& name) {
    hw::DosFile archive(name, hw::DosFile::ReadWriteCreate);
    archive.lock();
    const int64_t length = archive.length();
    try {
        const bool line_open = length > 0 && read_at(archive, length - 1, 1) != "\n";
        archive.seek(length);
        if (line_open) archive.write("\r\n", 2);
        for (int64_t at = from; at < to; at += BlockSize) {
            const std::string block = read_at(wall, at, size_t(std::min(BlockSize, to - at)));
            archive.write(block.data(), block.size());
        }
        archive.sync();
    } catch (const hw::DosError&) {
        try {
            archive.truncate(length);
            archive.sync();
        } catch (const hw::DosError&) {
        }
        throw;
    }
    archive.close();
}

} // namespace

TrimResult trim_wall(const std::string& wall_name, int64_t keep) {
    keep = std::max<int64_t>(keep, 1);
    hw::DosFile file;
    if (const int e = hw::DosFile::try_open(wall_name, hw::DosFile::ReadWrite, file)) {
        if (e == hw::err::FileNotFound) return {Trim::NoWall, 0, 0, {}};
        hw::raise_error(e);
    }
    file.lock();

    const int64_t length = file.length();
    const int64_t window_start = std::max<int64_t>(0, length - EofWindow);
    const std::string window = read_at(file, window_start, size_t(length - window_start));
    const size_t eof_at = window.find('\x1a');
    const int64_t text_end = eof_at == std::string::npos ? length : window_start + int64_t(eof_at);

    TrimResult result{Trim::WithinBound, 0, 0, {}};
    if (text_end == 0) return result;
    BackwardBytes bytes(file);
    if (text_end < 2 || bytes.at(text_end - 2) != '\r' || bytes.at(text_end - 1) != '\n')
        return {Trim::Unparsed, 0, 0, {}};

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

    // The marks to be taken off go to the archive first, and are on the disk there before the
    // wall is touched: whenever the machine stops, each mark is in the wall, the archive or
    // both. Should the archive fail, the wall stays as it is.
    result.archive = archive_beside(wall_name);
    archive_marks(file, run_start, keep_from, result.archive);

    // The kept marks and whatever follows the text move down over the oldest marks of the run.
    const std::string kept = read_at(file, keep_from, size_t(length - keep_from));
    const std::string covered = read_at(file, run_start, kept.size());
    try {
        file.seek(run_start);
        file.write(kept.data(), kept.size());
        file.truncate(run_start + int64_t(kept.size()));
        file.sync();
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
