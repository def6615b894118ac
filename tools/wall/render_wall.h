// The wall as its caller sees it, drawn whole for the web: the door's own ANSI driver over a
// screen 80 columns wide that grows instead of scrolling, and that screen as an HTML page.
//
// html and png often run as root over a directory the BBS's user (or another) can write, so
// the wall is read only when it is what the door would show there: a regular file, at its name
// or behind the one symbolic link that name may be, owned by the owner of the directory that
// holds its name (and of the directory its link leads to). What they write is a new file in the
// output's directory, made there and renamed over the output: never through a link.
#pragma once

#include "hw/machine/tall_screen.h"

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace wall_tool {

// A descriptor closed at the end of its scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A path's directory ("." for a bare name, "/" at the root) and its last name.
std::string directory_of(const std::string& path);
std::string name_of(const std::string& path);

// What the door sends ahead of a shown file: its text starts in bright yellow on black.
inline constexpr char ShownFileStart[] = "\x1b[0;1;33m";

// Draws the wall's bytes as the caller receives them from the door: the shown file's colour
// first, a first byte "{" or "@" (the door's display rules) sent as a NUL.
class WallDrawing {
public:
    WallDrawing();
    ~WallDrawing();
    // Bytes of the wall in order, in pieces of any size.
    void feed(std::string_view bytes);
    const hw::TallScreen& screen() const { return *screen_; }
    // The rows that show something: the height without the blank rows at the bottom (at
    // least 1).
    int shown_rows() const;
    // Rows cut off at the top: the wall was taller than the screen's limit.
    long long cut_rows() const { return screen_->dropped(); }

private:
    std::unique_ptr<hw::TallScreen> screen_;
    struct Driver;
    std::unique_ptr<Driver> driver_;
    bool first_ = true;
};

// The wall's file opened for reading (see above), closed with the object.
class WallFile {
public:
    WallFile() = default;
    WallFile(const WallFile&) = delete;
    WallFile& operator=(const WallFile&) = delete;
    ~WallFile();
    // False with `error` set ("PATH: why") when the wall is not there, not a regular file
    // (error 75, as list says), behind more than one link, or not its directory's owner's.
    bool open(const std::string& path, std::string& error);
    int fd() const { return fd_; }
    const struct stat& status() const { return st_; }
    // The directory the file lies in (the link's target's), for a watch.
    const std::string& directory() const { return dir_; }

private:
    int fd_ = -1;
    struct stat st_ {};
    std::string dir_;
};

// Reads the wall at `path` (see WallFile) into `drawing`: the bytes its size said when it was
// opened, no more. Stops, false, when *stop becomes non-zero between blocks; false with `error`
// set when it cannot be read.
bool draw_wall_file(const std::string& path, WallDrawing& drawing, std::string& error,
                    const volatile std::sig_atomic_t* stop = nullptr, off_t most = -1);

// Writes `bytes` into `path` whole or not at all: a new file (O_EXCL, O_NOFOLLOW) in the same
// directory, given mode 0666 less the umask, written, synced, then renamed over `path` (the
// directory synced after), which may be a link: the link is replaced, never followed. `bytes` is
// called with a sink taking the file's bytes in pieces; its false (or the sink's) leaves no file
// behind.
bool replace_file(const std::string& path,
                  const std::function<bool(const std::function<bool(std::string_view)>&)>& bytes,
                  std::string& error);

// The same, but renamed into a name no file has (RENAME_NOREPLACE): `name_at(0)`, else
// `name_at(1)` and so on, at most NewNameTries of them. Gives the name taken, or "" with
// `error` set and no file left behind.
inline constexpr int NewNameTries = 1000;
std::string
new_named_file(const std::string& dir, const std::function<std::string(int)>& name_at,
               const std::function<bool(const std::function<bool(std::string_view)>&)>& bytes,
               std::string& error);

// Text made safe inside an HTML element or a quoted attribute.
std::string html_escape(std::string_view text);

// The page: a title, the 16 colours as CSS classes, one <pre> whose lines are the screen's
// first `rows` rows (the blanks at a row's end left out), each cell's code page 437 glyph as
// its Unicode character and every run of cells of one attribute one <span>; the block glyphs
// (full, half and shaded blocks) are painted by the page, each run of them one rectangle, so
// block art has no seams, and stay text to select and copy. `cut_rows` not 0: a line above the
// wall says that many rows were cut off its top. No script. Given to `out` in pieces; false
// when `out` was.
bool write_wall_page(const hw::TallScreen& screen, int rows, const std::string& title,
                     long long cut_rows, const std::function<bool(std::string_view)>& out);
std::string wall_page(const hw::TallScreen& screen, int rows, const std::string& title,
                      long long cut_rows = 0);

// The most a page takes: its head (the title escaped at most six bytes a byte, and the cut's
// line) and at most this many bytes for each byte of the wall.
inline constexpr size_t PageHeadLimit = 16384;
inline constexpr size_t PageBytesPerWallByte = 512;

} // namespace wall_tool
