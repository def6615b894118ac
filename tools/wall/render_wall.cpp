#include "tools/wall/render_wall.h"

#include "hw/host/frame.h"
#include "hw/machine/ansi_console.h"

#include "scrawlix_version.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace wall_tool {

namespace {

constexpr size_t ReadBlock = 64 * 1024;

// The PC's 16 colours by their numbers: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey, 8-15 their bright forms.
constexpr const char* PcColours[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

// A cell that shows nothing: a blank on black.
bool blank(const hw::Cell& c) {
    return (c.glyph == ' ' || c.glyph == 0 || c.glyph == 255) && (c.attr & 0x70) == 0;
}

void put_classes(std::string& out, uint8_t attr) {
    out += "f";
    out += std::to_string(attr & 0x0f);
    out += " b";
    out += std::to_string(attr >> 4 & 0x07);
    if (attr & 0x80) out += " k";
}

} // namespace

struct WallDrawing::Driver {
    explicit Driver(hw::TallScreen& s) : ansi(s) {}
    hw::AnsiDriver<hw::TallScreen> ansi;
};

WallDrawing::WallDrawing()
    : screen_(std::make_unique<hw::TallScreen>()), driver_(std::make_unique<Driver>(*screen_)) {
    driver_->ansi.write(reinterpret_cast<const uint8_t*>(ShownFileStart),
                        sizeof ShownFileStart - 1);
}

WallDrawing::~WallDrawing() = default;

void WallDrawing::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    if (first_) {
        first_ = false;
        if (bytes[0] == '{' || bytes[0] == '@') {
            driver_->ansi.put(0);
            bytes.remove_prefix(1);
        }
    }
    driver_->ansi.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int WallDrawing::shown_rows() const {
    int rows = screen_->rows();
    while (rows > 1) {
        const hw::Cell* row = screen_->row_cells(rows - 1);
        bool empty = true;
        for (int c = 0; c < hw::ScreenCols && empty; ++c) empty = blank(row[c]);
        if (!empty) break;
        --rows;
    }
    return rows;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

std::string failure(const std::string& path) {
    return path + ": " + std::strerror(errno);
}

} // namespace

WallFile::~WallFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool WallFile::open(const std::string& path, std::string& error) {
    const std::string name = name_of(path);
    if (name.empty() || name == "." || name == "..") {
        error = path + ": names no file";
        return false;
    }
    const Fd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat dir_st = {};
    struct stat name_st = {};
    if (dir.fd < 0 || ::fstat(dir.fd, &dir_st) != 0 ||
        ::fstatat(dir.fd, name.c_str(), &name_st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = failure(path);
        return false;
    }
    // The directory and name the file is opened at: the wall's own, or its link's target's.
    int at = dir.fd;
    std::string at_name = name;
    dir_ = directory_of(path);
    struct stat target_dir_st = dir_st;
    Fd target_dir;
    if (S_ISLNK(name_st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(dir.fd, name.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            error = failure(path);
            return false;
        }
        const std::string t(target, static_cast<size_t>(n));
        at_name = name_of(t);
        const std::string t_dir = directory_of(t);
        target_dir.fd = ::openat(dir.fd, t_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (at_name.empty() || at_name == "." || at_name == ".." || target_dir.fd < 0 ||
            ::fstat(target_dir.fd, &target_dir_st) != 0 ||
            ::fstatat(target_dir.fd, at_name.c_str(), &name_st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = at_name.empty() || at_name == "." || at_name == ".."
                        ? path + " -> " + t + ": names no file"
                        : failure(path + " -> " + t);
            return false;
        }
        if (S_ISLNK(name_st.st_mode)) {
            error = path + ": its link leads to another link (" + t + "); only one is followed";
            return false;
        }
        at = target_dir.fd;
        dir_ = t[0] == '/' ? t_dir : dir_ + "/" + t_dir;
    }
    // Looked at before it is opened, so a device or a pipe is not even opened.
    if (!S_ISREG(name_st.st_mode)) {
        error = path + ": it is not a regular file (error 75)";
        return false;
    }
    fd_ = ::openat(at, at_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 || ::fstat(fd_, &st_) != 0) {
        error = failure(path);
        return false;
    }
    if (!S_ISREG(st_.st_mode) || st_.st_dev != name_st.st_dev || st_.st_ino != name_st.st_ino) {
        error = path + ": it was replaced while it was opened";
        return false;
    }
    // Whoever may write the directory may put any file there, a link to root's included:
    // only the directory's owner's own file is the wall.
    for (const struct stat* d : {&dir_st, &target_dir_st}) {
        if (st_.st_uid != d->st_uid) {
            error = path + ": it belongs to uid " + std::to_string(st_.st_uid) +
                    ", but the directory that holds it (" +
                    (d == &dir_st ? directory_of(path) : dir_) + ") to uid " +
                    std::to_string(d->st_uid) + "; it is not read";
            return false;
        }
    }
    return true;
}

bool draw_wall_file(const std::string& path, WallDrawing& drawing, std::string& error,
                    const volatile std::sig_atomic_t* stop, off_t most) {
    WallFile file;
    if (!file.open(path, error)) return false;
    // What was there when it was opened: a wall that grows meanwhile is read again at its
    // next change.
    off_t left = file.status().st_size;
    if (most >= 0 && left > most) {
        error = path + ": the wall is larger than " + std::to_string(most) + " bytes";
        return false;
    }
    std::string block(ReadBlock, '\0');
    while (left > 0) {
        if (stop != nullptr && *stop != 0) {
            error = path + ": stopped";
            return false;
        }
        const ssize_t n =
            ::read(file.fd(), block.data(), static_cast<size_t>(std::min<off_t>(left, ReadBlock)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = failure(path);
            return false;
        }
        if (n == 0) break; // cut short meanwhile
        drawing.feed(std::string_view(block.data(), static_cast<size_t>(n)));
        left -= n;
    }
    return true;
}

namespace {

// The bytes a writer gives, as a new file `.NAME.XXXXXXXX` in `dir` (O_EXCL, O_NOFOLLOW; mode
// 0666 less the umask, as any file made by open(), so a web server may read it), written and on
// the disk, closed. False with `error` set and nothing left behind when it cannot be made or
// the writer stops.
bool write_temp(int dir, const std::string& dir_path, const std::string& name,
                const std::function<bool(const std::function<bool(std::string_view)>&)>& bytes,
                std::string& temp, std::string& error) {
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        uint32_t r = 0;
        if (::getrandom(&r, sizeof r, 0) != sizeof r)
            r = uint32_t(::getpid()) * 2654435761u + attempt;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", r);
        temp = "." + name + suffix;
        fd =
            ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = failure(dir_path + "/" + temp);
        return false;
    }
    std::string pending;
    bool written = true;
    auto flush = [&] {
        size_t done = 0;
        while (written && done < pending.size()) {
            const ssize_t n = ::write(fd, pending.data() + done, pending.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                error = failure(dir_path + "/" + temp);
                written = false;
            } else {
                done += static_cast<size_t>(n);
            }
        }
        pending.clear();
        return written;
    };
    const auto sink = [&](std::string_view piece) {
        pending.append(piece);
        return pending.size() < ReadBlock || flush();
    };
    bool ok = bytes(sink) && written && flush();
    if (!ok && error.empty()) error = dir_path + "/" + name + ": not written";
    // On the disk before it takes a name: a crash leaves the old file or the new one whole.
    if (ok && ::fsync(fd) != 0) {
        error = failure(dir_path + "/" + temp);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = failure(dir_path + "/" + temp);
        ok = false;
    }
    if (!ok) ::unlinkat(dir, temp.c_str(), 0);
    return ok;
}

} // namespace

bool replace_file(const std::string& path,
                  const std::function<bool(const std::function<bool(std::string_view)>&)>& bytes,
                  std::string& error) {
    const std::string name = name_of(path);
    if (name.empty() || name == "." || name == "..") {
        error = path + ": names no file";
        return false;
    }
    const std::string dir_path = directory_of(path);
    const Fd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        error = failure(dir_path);
        return false;
    }
    std::string temp;
    if (!write_temp(dir.fd, dir_path, name, bytes, temp, error)) return false;
    if (::renameat(dir.fd, temp.c_str(), dir.fd, name.c_str()) != 0) {
        error = failure(path);
        ::unlinkat(dir.fd, temp.c_str(), 0);
        return false;
    }
    ::fsync(dir.fd);
    return true;
}

std::string
new_named_file(const std::string& dir_path, const std::function<std::string(int)>& name_at,
               const std::function<bool(const std::function<bool(std::string_view)>&)>& bytes,
               std::string& error) {
    const Fd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        error = failure(dir_path);
        return {};
    }
    std::string temp;
    if (!write_temp(dir.fd, dir_path, name_at(0), bytes, temp, error)) return {};
    for (int n = 0; n < NewNameTries; ++n) {
        const std::string name = name_at(n);
        if (::renameat2(dir.fd, temp.c_str(), dir.fd, name.c_str(), RENAME_NOREPLACE) == 0) {
            ::fsync(dir.fd);
            return name;
        }
        if (errno != EEXIST) break;
    }
    error = failure(dir_path + "/" + name_at(0));
    ::unlinkat(dir.fd, temp.c_str(), 0);
    return {};
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

// The block glyphs of code page 437 the page paints itself, by their CSS class: a font draws
// each one alone, its edges blended at fractions of a pixel, so that a row of them shows
// seams; a run painted as one rectangle has none.
const char* block_class(uint8_t glyph) {
    switch (glyph) {
    case 0xdb:
        return "full";
    case 0xdf:
        return "upper";
    case 0xdc:
        return "lower";
    case 0xdd:
        return "left";
    case 0xde:
        return "right";
    case 0xb0:
        return "light";
    case 0xb1:
        return "medium";
    case 0xb2:
        return "dark";
    default:
        return nullptr;
    }
}

// A cell's kind for a run: its block class, none for text (and for a blinking block, whose
// glyph blinks as text does).
const char* cell_kind(const hw::Cell& c) {
    return c.attr & 0x80 ? nullptr : block_class(c.glyph);
}

void page_head(std::string& out, const std::string& title, long long cut_rows) {
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"generator\" content=\"scrawlix-wall " SCRAWLIX_VERSION "\">\n<title>";
    out += html_escape(title);
    out += "</title>\n<style>\n"
           "body { background: #000000; color: #aaaaaa; margin: 1em; }\n"
           // Fonts that have the glyphs of code page 437, one line the height of its font.
           "pre.wall { font-family: \"DejaVu Sans Mono\", \"Noto Sans Mono\", \"Liberation "
           "Mono\", \"Cascadia Mono\", Consolas, Menlo, \"Courier New\", monospace; font-size: "
           "16px; line-height: 16px; margin: 0; background-color: #000000; }\n"
           "p.cut { font-family: sans-serif; color: #ffff55; }\n";
    // Each colour also as a variable, for the blocks the page paints.
    for (int c = 0; c < 16; ++c)
        out += std::string(".f") + std::to_string(c) + " { color: " + PcColours[c] +
               "; --f: " + PcColours[c] + "; }\n";
    // Black is the page's own background: left unpainted, so the letters' descenders that
    // reach into the next row are not painted over.
    out += ".b0 { background-color: transparent; --b: #000000; }\n";
    for (int c = 1; c < 8; ++c)
        out += std::string(".b") + std::to_string(c) + " { background-color: " + PcColours[c] +
               "; --b: " + PcColours[c] + "; }\n";
    out += ".k { animation: blink 1s step-end infinite; }\n"
           "@keyframes blink { 50% { color: transparent; } }\n"
           // A run of blocks: exactly one row high, its glyphs kept as text (to select and
           // copy) but not drawn; the rectangle is painted in the foreground colour (--f)
           // over the background (--b), the half blocks' halves and the shades' dots
           // (one, two or three pixels of every four) repeated cell by cell.
           ".full, .upper, .lower, .left, .right, .light, .medium, .dark { display: "
           "inline-block; vertical-align: top; height: 16px; color: transparent; }\n"
           ".full { background: var(--f); }\n"
           ".upper { background: linear-gradient(var(--f) 50%, var(--b) 50%); }\n"
           ".lower { background: linear-gradient(var(--b) 50%, var(--f) 50%); }\n"
           ".left { background: linear-gradient(to right, var(--f) 50%, var(--b) 50%) 0 0 / 1ch "
           "100%; }\n"
           ".right { background: linear-gradient(to right, var(--b) 50%, var(--f) 50%) 0 0 / 1ch "
           "100%; }\n"
           ".light { background: conic-gradient(var(--f) 0 25%, var(--b) 0) 0 0 / 2px 2px; }\n"
           ".medium { background: conic-gradient(var(--f) 0 25%, var(--b) 0 50%, var(--f) 0 75%, "
           "var(--b) 0) 0 0 / 2px 2px; }\n"
           ".dark { background: conic-gradient(var(--f) 0 75%, var(--b) 0) 0 0 / 2px 2px; }\n"
           "</style>\n</head>\n<body>\n";
    if (cut_rows > 0)
        out += "<p class=\"cut\">The wall is taller than " +
               std::to_string(hw::TallScreen::MaxRows) + " rows: its first " +
               std::to_string(cut_rows) + " rows are cut off.</p>\n";
    out += "<pre class=\"wall\">";
}

// One row: every run of cells of one attribute and kind a span; the blanks at its end left
// out.
void page_row(std::string& out, const hw::Cell* row) {
    int end = hw::ScreenCols;
    while (end > 0 && blank(row[end - 1])) --end;
    int c = 0;
    std::string text;
    while (c < end) {
        const uint8_t attr = row[c].attr;
        const char* kind = cell_kind(row[c]);
        out += "<span class=\"";
        put_classes(out, attr);
        if (kind != nullptr) {
            out += ' ';
            out += kind;
        }
        out += "\">";
        text.clear();
        for (; c < end && row[c].attr == attr && cell_kind(row[c]) == kind; ++c)
            hw::put_utf8(text, hw::cp437_to_unicode(row[c].glyph));
        out += html_escape(text);
        out += "</span>";
    }
}

} // namespace

bool write_wall_page(const hw::TallScreen& screen, int rows, const std::string& title,
                     long long cut_rows, const std::function<bool(std::string_view)>& out) {
    std::string page;
    page_head(page, title, cut_rows);
    for (int r = 0; r < rows; ++r) {
        if (r > 0) page += '\n';
        page_row(page, screen.row_cells(r));
        if (page.size() >= ReadBlock) {
            if (!out(page)) return false;
            page.clear();
        }
    }
    page += "</pre>\n</body>\n</html>\n";
    return out(page);
}

std::string wall_page(const hw::TallScreen& screen, int rows, const std::string& title,
                      long long cut_rows) {
    std::string page;
    write_wall_page(screen, rows, title, cut_rows, [&page](std::string_view piece) {
        page.append(piece);
        return true;
    });
    return page;
}

} // namespace wall_tool
