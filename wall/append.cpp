#include "wall/append.h"

#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

#include <algorithm>
#include <cstdint>

namespace wall {

namespace {

// The end-of-file mark is looked for only this far from the end of the wall.
constexpr int64_t EofWindow = 128;
constexpr char EofMark = 26;

// Reads exactly n bytes from the file's position on (fewer only at the end of the file).
std::string read_bytes(hw::DosFile& file, size_t n) {
    std::string bytes(n, '\0');
    size_t got = 0;
    while (got < n) {
        const size_t r = file.read(bytes.data() + got, n - got);
        if (r == 0) break;
        got += r;
    }
    bytes.resize(got);
    return bytes;
}

// Puts back what a failed write may have changed. Nothing can be done about a failure here:
// the error that is raised is the one of the append.
void restore(hw::DosFile& file, int64_t start, const std::string& covered, int64_t length) {
    try {
        file.seek(start);
        if (!covered.empty()) file.write(covered.data(), covered.size());
    } catch (const hw::DosError&) {
    }
    try {
        file.truncate(length);
        file.sync();
    } catch (const hw::DosError&) {
    }
}

} // namespace

void append_mark(const std::string& wall_name, const std::string& mark,
                 const std::string& caller_name) {
    // The lock is held until the file is closed, so no other node writes between finding
    // where writing begins and the cut after the new lines; and it is the lock of the file the
    // name leads to once it is held, so a wall that SCROLL replaced meanwhile gets the mark.
    hw::DosFile file;
    std::string why;
    if (const int e =
            hw::DosFile::try_open_locked(wall_name, hw::DosFile::ReadWriteCreate, file, &why))
        hw::raise_error(e, why);

    const int64_t length = file.length();
    const int64_t window_start = std::max<int64_t>(0, length - EofWindow);
    file.seek(window_start);
    const std::string window = read_bytes(file, size_t(length - window_start));
    const size_t eof_at = window.find(EofMark);
    const int64_t start = eof_at == std::string::npos ? length : window_start + int64_t(eof_at);

    const std::string text = mark + "\r\n-" + caller_name + "\r\n";
    // The old bytes the new text will lie over: only a tail from an end-of-file mark on, which
    // lies inside the window already read.
    const std::string covered = window.substr(size_t(start - window_start), text.size());

    // The mark counts as stored only once it is on the disk: the door shows the wall again
    // and the caller leaves right after, and a power cut then must not take the mark along.
    // A sync that fails puts the wall back as for a failed write.
    try {
        file.seek(start);
        file.write(text.data(), text.size());
        file.truncate(start + int64_t(text.size()));
        file.sync();
    } catch (const hw::DosError&) {
        restore(file, start, covered, length);
        throw;
    }
    file.close();
}

} // namespace wall
