#include "scrawlix/machine/dos.h"

#include "hw/host/frame.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/serial.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace hw {

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

std::string child_path(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The entry of `dir` that `name` stands for, and its kind: the name itself when it exists,
// else the first entry in byte order that equals it without regard to case. Empty when there
// is none.
std::string find_entry(FileSystem& fs, const std::string& dir, const std::string& name,
                       FileKind& kind) {
    kind = fs.kind(child_path(dir, name));
    if (kind != FileKind::None) return name;
    std::vector<std::string> entries;
    if (fs.list_dir(dir, entries) < 0) return {};
    std::string best;
    for (const std::string& entry : entries) {
        if (entry == name) return entry; // listed but not there to stat (a dangling link)
        if (same_ignoring_case(entry, name) && (best.empty() || entry < best)) best = entry;
    }
    if (!best.empty()) kind = fs.kind(child_path(dir, best));
    return best;
}

} // namespace

std::string file_words(const std::string& host_path) {
    const size_t slash = host_path.rfind('/');
    if (slash == std::string::npos || slash + 1 == host_path.size()) return host_path;
    return host_path.substr(slash + 1) + " in " + (slash == 0 ? "/" : host_path.substr(0, slash));
}

int dos_resolve(const std::string& dos_name, std::string& host_path) {
    if (dos_name.empty() || dos_name.find('\0') != std::string::npos) return err::BadFileName;
    std::string_view rest = dos_name;
    if (rest.size() >= 2 && rest[1] == ':') {
        if (ascii_upper(rest[0]) != 'C') return err::PathNotFound;
        rest.remove_prefix(2);
    }

    FileSystem& fs = *machine().files;
    std::string path = "/";
    if (rest.empty() || !is_separator(rest.front())) {
        path = fs.current_dir();
        if (path.empty() || path.front() != '/') return err::PathNotFound;
    }

    // Each name is looked up in the directory `path`, which has been found to exist; only
    // the last may be missing.
    size_t at = 0;
    while (at < rest.size()) {
        if (is_separator(rest[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        const std::string name(rest.substr(at, end - at));
        at = end;
        const bool last = rest.find_first_not_of("\\/", at) == std::string_view::npos;

        if (name == ".") continue;
        if (name == "..") {
            const size_t slash = path.rfind('/');
            path.resize(slash == 0 ? 1 : slash);
            continue;
        }
        FileKind kind;
        const std::string found = find_entry(fs, path, name, kind);
        if (last) {
            path = child_path(path, found.empty() ? name : found);
            break;
        }
        if (kind != FileKind::Directory) return err::PathNotFound;
        path = child_path(path, found);
    }
    host_path = path;
    return 0;
}

// ---- Drive and directory

namespace {

// The UTF-8 character that starts at `at`, and its length; false for a byte that does not
// start a well-formed one (a stray continuation byte, an overlong form, a surrogate, a cut).
bool utf8_char(const std::string& s, size_t at, char32_t& ch, size_t& len) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        ch = lead;
        len = 1;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF)
        len = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        len = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        len = 4;
    else
        return false;
    if (at + len > s.size()) return false;
    ch = lead & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return false;
        ch = ch << 6 | (byte(at + i) & 0x3F);
    }
    const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    return ch >= least && ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
}

} // namespace

bool dos_dir_text(const std::string& host_path, std::string& dos_path) {
    if (host_path.empty() || host_path.front() != '/') return false;
    std::string text;
    size_t at = 0;
    while (at < host_path.size()) {
        const char c = host_path[at];
        if (c == '/') {
            // Between names one "\"; the root's slash and a trailing one give none.
            if (at > 0 && at + 1 < host_path.size() && host_path[at - 1] != '/') text += '\\';
            ++at;
            continue;
        }
        char32_t ch;
        size_t len;
        if (c == '\\' || !utf8_char(host_path, at, ch, len)) return false;
        if (ch < 0x80) {
            if (ch < 32 || ch > 126) return false;
            text += c;
        } else {
            const int glyph = unicode_to_cp437(ch);
            if (glyph < 128 || cp437_to_unicode(uint8_t(glyph)) != ch) return false;
            text += char(glyph);
        }
        at += len;
    }
    dos_path = text;
    return true;
}

std::string dos_host_names(const std::string& dos_path) {
    std::string names;
    for (const char c : dos_path) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (b < 128)
            names += c;
        else
            put_utf8(names, cp437_to_unicode(b));
    }
    return names;
}

std::string dos_shown_path(const std::string& dos_path) {
    const std::string names = dos_host_names(dos_path);
    std::string_view rest = names;
    std::string joined;
    if (rest.size() >= 2 && rest[1] == ':') {
        if (ascii_upper(rest[0]) == 'C') {
            rest.remove_prefix(2);
        } else {
            joined.assign(rest.substr(0, 2)); // another drive: named as written
            rest.remove_prefix(2);
        }
    }
    if (joined.empty() && (rest.empty() || !is_separator(rest.front()))) {
        const std::string dir = machine().files ? machine().files->current_dir() : std::string();
        joined = dir.empty() ? std::string() : dir + "/";
    }
    joined += rest;
    std::string shown;
    for (const char c : joined) {
        const char d = is_separator(c) ? '/' : c;
        if (d == '/' && !shown.empty() && shown.back() == '/') continue;
        shown += d;
    }
    return shown;
}

int dos_current_drive() {
    return DosDriveC;
}

bool dos_current_dir(int drive, std::string& path) {
    if (drive != 0 && drive != DosDriveC + 1) return false;
    return dos_dir_text(machine().files->current_dir(), path);
}

void dos_select_disk(int /*drive*/) {}

void dos_change_dir(const std::string& dos_path) {
    std::string host_path;
    const std::string words = "cannot change to the directory " + dos_shown_path(dos_path);
    if (const int e = dos_resolve(dos_host_names(dos_path), host_path)) raise_error(e, words);
    FileSystem& fs = *machine().files;
    if (fs.kind(host_path) != FileKind::Directory) raise_error(err::PathNotFound, words);
    if (const int r = fs.change_dir(host_path); r < 0) {
        const int e = -r;
        raise_error(e == ENOENT || e == ENOTDIR ? err::PathNotFound : dos_error_from_errno(e),
                    words + ": " + std::strerror(e));
    }
}

int dos_error_from_errno(int e) {
    switch (e) {
    case ENOENT:
        return err::FileNotFound;
    case ENOTDIR:
    case ELOOP:
        return err::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return err::PermissionDenied;
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case ETXTBSY:
        return err::PathFileAccess;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return err::DiskFull;
    case EMFILE:
    case ENFILE:
        return err::TooManyFiles;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
        return err::BadFileName;
    case ENOMEM:
        return err::OutOfMemory;
    default:
        return err::DeviceIO;
    }
}

int own_entry(const std::string& host_path, std::string& dir, std::string& name) {
    namespace fs = std::filesystem;
    const fs::path path(host_path);
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec)) && !ec) {
        const fs::path to = fs::read_symlink(path, ec);
        if (ec) return err::PathNotFound;
        target = to.is_absolute() ? to : path.parent_path() / to;
    }
    name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return err::BadFileName;
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const fs::path canonical = fs::canonical(parent, ec);
    if (ec) return err::PathNotFound;
    dir = canonical.string();
    return 0;
}

// ---- DosFile

namespace {

// Opens, or gives the error number and what failed in words.
int open_file(const std::string& dos_name, DosFile::Mode mode, FileSystem*& fs, int& fd,
              std::string& path, std::string& words) {
    const char* doing = mode == DosFile::ReadOnly ? "cannot read " : "cannot write ";
    if (const int e = dos_resolve(dos_name, path)) {
        words = doing + dos_shown_path(dos_name) +
                (e == err::PathNotFound ? ": a directory on the way is missing" : ": a bad name");
        return e;
    }
    int flags = FileSystem::Read;
    if (mode != DosFile::ReadOnly) flags |= FileSystem::Write;
    if (mode == DosFile::ReadWriteCreate) flags |= FileSystem::Create;
    fs = machine().files;
    fd = fs->open(path, flags);
    if (fd >= 0) return 0;
    words = doing + file_words(path) + ": " + std::strerror(-fd);
    return dos_error_from_errno(-fd);
}

} // namespace

int DosFile::try_open(const std::string& dos_name, Mode mode, DosFile& out, std::string* why) {
    FileSystem* fs = nullptr;
    int fd = -1;
    std::string path, words;
    if (const int e = open_file(dos_name, mode, fs, fd, path, words)) {
        if (why) *why = words;
        return e;
    }
    out.release();
    out.fs_ = fs;
    out.fd_ = fd;
    out.path_ = path;
    return 0;
}

int DosFile::try_open_at(int dir, const std::string& dir_path, const std::string& name, int flags,
                         DosFile& out, std::string* why) {
    FileSystem* fs = machine().files;
    const std::string path = dir_path + "/" + name;
    const int fd = fs->open_at(dir, name, flags);
    if (fd < 0) {
        const char* doing =
            (flags & (FileSystem::Write | FileSystem::New)) ? "cannot write " : "cannot read ";
        const char* how = fd == -ELOOP    ? "it is a symbolic link"
                          : fd == -EMLINK ? "it has more than one link"
                                          : std::strerror(-fd);
        if (why) *why = doing + file_words(path) + ": " + how;
        return fd == -ELOOP || fd == -EMLINK ? err::PathFileAccess : dos_error_from_errno(-fd);
    }
    out.release();
    out.fs_ = fs;
    out.fd_ = fd;
    out.path_ = path;
    return 0;
}

int DosFile::try_open_locked(const std::string& dos_name, Mode mode, DosFile& out,
                             std::string* why) {
    std::string path;
    if (const int e = dos_resolve(dos_name, path)) return e;
    for (;;) {
        DosFile file;
        if (const int e = try_open(dos_name, mode, file, why)) return e;
        if (const int e = file.fs_->lock(file.fd_)) return dos_error_from_errno(-e);
        FileId locked, named;
        if (const int e = file.fs_->file_id(file.fd_, locked)) return dos_error_from_errno(-e);
        const int e = file.fs_->path_id(path, named);
        // Gone from its name while we waited: a create opens a new one, else it is missing.
        if (e == -ENOENT && mode != ReadWriteCreate) return err::FileNotFound;
        if (e < 0 && e != -ENOENT) return dos_error_from_errno(-e);
        if (e == 0 && locked == named) {
            out = std::move(file);
            return 0;
        }
    }
}

DosFile::DosFile(const std::string& dos_name, Mode mode) {
    std::string words;
    if (const int e = open_file(dos_name, mode, fs_, fd_, path_, words)) {
        fd_ = -1;
        raise_error(e, words);
    }
}

DosFile::DosFile(DosFile&& o) noexcept : fs_(o.fs_), fd_(o.fd_), path_(std::move(o.path_)) {
    o.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& o) noexcept {
    if (this != &o) {
        release();
        fs_ = o.fs_;
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

int64_t DosFile::check(int64_t result, const char* doing) const {
    if (result >= 0) return result;
    const int e = int(-result);
    raise_error(dos_error_from_errno(e),
                std::string("cannot ") + doing + " " + file_words(path_) + ": " + std::strerror(e));
}

DosFile::~DosFile() {
    release();
}

int DosFile::handle() const {
    if (fd_ < 0) raise_error(err::BadFileNumber);
    return fd_;
}

void DosFile::release() noexcept {
    if (fd_ >= 0) fs_->close(fd_);
    fd_ = -1;
}

size_t DosFile::read(void* buf, size_t n) {
    const int fd = handle();
    return size_t(check(fs_->read(fd, buf, n), "read"));
}

void DosFile::write(const void* buf, size_t n) {
    const int fd = handle();
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        const int64_t r = check(fs_->write(fd, p, n), "write");
        if (r == 0) raise_error(err::DiskFull, "cannot write " + file_words(path_) + ": disk full");
        p += r;
        n -= size_t(r);
    }
}

void DosFile::seek(int64_t pos) {
    const int fd = handle();
    check(fs_->seek(fd, pos), "seek in");
}

int64_t DosFile::length() {
    const int fd = handle();
    return check(fs_->length(fd), "measure");
}

void DosFile::truncate(int64_t len) {
    const int fd = handle();
    check(fs_->truncate(fd, len), "cut");
}

void DosFile::sync() {
    const int fd = handle();
    check(fs_->sync(fd), "flush to the disk");
}

void DosFile::lock() {
    const int fd = handle();
    check(fs_->lock(fd), "lock");
}

void DosFile::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    check(fs_->close(fd), "close");
}

// ---- TextReader

bool TextReader::fill() {
    if (eof_) return false;
    pos_ = 0;
    len_ = file_.read(buf_, sizeof buf_);
    if (len_ == 0) eof_ = true;
    return len_ > 0;
}

bool TextReader::at_end() {
    if (pos_ == len_ && !fill()) return true;
    if (buf_[pos_] != 26) return false;
    eof_ = true;
    pos_ = len_;
    return true;
}

std::string TextReader::read_line() {
    if (at_end())
        raise_error(err::InputPastEnd, "the text of " + file_words(file_.path()) +
                                           " ends before the line the door reads");
    std::string line;
    // Bytes beyond MaxLine are passed over, never held.
    const auto keep = [&line](const char* p, size_t n) {
        line.append(p, std::min(n, MaxLine - line.size()));
    };
    for (;;) {
        if (pos_ == len_ && !fill()) return line;
        const char* const begin = buf_ + pos_;
        const char* const end = buf_ + len_;
        const char* stop =
            std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n' || c == 26; });
        keep(begin, size_t(stop - begin));
        pos_ = size_t(stop - buf_);
        if (stop == end) continue;
        if (*stop == 26) return line; // left in place: at_end() sees it
        ++pos_;
        if (*stop == '\n') return line;
        // A CR ends the line only with the LF after it, which may be the next buffer's first.
        if ((pos_ < len_ || fill()) && buf_[pos_] == '\n') {
            ++pos_;
            return line;
        }
        keep("\r", 1);
    }
}

// ---- Date, time and the command interpreter

LocalTime dos_now() {
    return machine().clock->local_now();
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The program of `dir` that `name` stands for: the name itself, else the first entry in byte
// order that equals it without regard to case and is a program. Empty when there is none.
std::string find_program(FileSystem& fs, const std::string& dir, const std::string& name) {
    if (fs.executable(child_path(dir, name))) return name;
    std::vector<std::string> entries;
    if (fs.list_dir(dir, entries) < 0) return {};
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
        if (same_ignoring_case(entry, name) && fs.executable(child_path(dir, entry))) return entry;
    }
    return {};
}

// The DOS interpreter runs a program of the current directory before it searches the path; a
// host interpreter searches only the path. So when the first word of a "/C" command is a bare
// name and the current directory holds a program of that name (case aside), the word becomes
// "./" and the program's own name. Any other tail is left as it is.
std::string current_dir_first(const std::string& tail) {
    size_t at = 0;
    while (at < tail.size() && is_blank(tail[at])) ++at;
    if (at + 1 >= tail.size() || tail[at] != '/' || ascii_upper(tail[at + 1]) != 'C' ||
        (at + 2 < tail.size() && !is_blank(tail[at + 2])))
        return tail;
    size_t word = at + 2;
    while (word < tail.size() && is_blank(tail[word])) ++word;
    size_t end = word;
    while (end < tail.size() && !is_blank(tail[end])) ++end;
    const std::string name = tail.substr(word, end - word);
    if (name.empty() || name.find_first_of("\\/") != std::string::npos) return tail;

    FileSystem* fs = machine().files;
    if (fs == nullptr) return tail;
    const std::string dir = fs->current_dir();
    if (dir.empty() || dir.front() != '/') return tail;
    const std::string found = find_program(*fs, dir, name);
    if (found.empty()) return tail;
    return tail.substr(0, word) + "./" + found + tail.substr(end);
}

} // namespace

int dos_exec(const std::string& tail, const std::function<void(const char*, size_t)>& output) {
    // The caller and the sysop see what was sent and drawn before the program runs, however
    // long it takes.
    serial_flush();
    if (Display* d = machine().display) d->present();
    const Shell::Result r = machine().shell->run(current_dir_first(tail), output);
    if (r.error != 0)
        raise_error(r.error, "cannot start the command interpreter for \"" + tail + "\"");
    return r.status;
}

} // namespace hw
