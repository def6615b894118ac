#include "tools/scroll/wall_rewrite.h"

#include "tools/scroll/wall_marks.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <system_error>

namespace scroll {

namespace {

namespace fs = std::filesystem;

hw::FileSystem& files() {
    return *hw::machine().files;
}

void check(int result) {
    if (result < 0) hw::raise_error(hw::dos_error_from_errno(-result));
}

std::string file_name(const std::string& path) {
    return fs::path(path).filename().string();
}

// Where a new file is written before it is renamed over the wall's own file, where a new side
// file is, and where the journal of a rewrite lies: all named after the wall's own file, so a
// rewrite cut short before its journal leaves nothing the next one does not find.
std::string new_name(const std::string& wall) {
    return "." + wall + ".new";
}
std::string side_new_name(const std::string& wall) {
    return "." + wall + ".side.new";
}
std::string journal_name(const std::string& wall) {
    return "." + wall + ".journal";
}

hw::FileId id_of(hw::DosFile& file) {
    hw::FileId id;
    check(files().file_id(file.fd(), id));
    return id;
}

// What stands at a name of the rewrite's own: nothing or a regular file with one link, else
// the rewrite stops here, before it changes anything.
void refuse_foreign(int dir, const std::string& dir_path, const std::string& name) {
    hw::FileId id;
    const int e = files().entry_id(dir, name, id);
    if (e == 0 || e == -ENOENT) return;
    const std::string what = e == -ELOOP    ? "a symbolic link"
                             : e == -EMLINK ? "a file with more than one link"
                             : e == -ENXIO  ? "no regular file"
                                            : std::strerror(-e);
    hw::raise_error(e == -ELOOP || e == -EMLINK || e == -ENXIO ? hw::err::PathFileAccess
                                                               : hw::dos_error_from_errno(-e),
                    hw::file_words(dir_path + "/" + name) + " is " + what +
                        ", not a file of the rewrite's own; left as it is");
}

hw::DosFile open_at(int dir, const std::string& dir_path, const std::string& name, int flags) {
    hw::DosFile f;
    std::string why;
    if (const int e = hw::DosFile::try_open_at(dir, dir_path, name, flags, f, &why))
        hw::raise_error(e, why);
    return f;
}

void write_pieces(hw::DosFile& from, hw::DosFile& to, const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) {
        if (p.literal) {
            to.write(p.bytes.data(), p.bytes.size());
            continue;
        }
        for (int64_t at = p.from; at < p.to; at += BlockSize) {
            const std::string block = read_at(from, at, size_t(std::min(BlockSize, p.to - at)));
            to.write(block.data(), block.size());
        }
    }
}

// A new file `name` in the directory, made of pieces of `from`, with its permission bits and
// owner, locked before anyone can find it, and on the disk. A failure removes it again.
hw::DosFile new_file(int dir, const std::string& dir_path, const std::string& name,
                     hw::DosFile& from, const std::vector<Piece>& pieces, hw::FileId& id) {
    hw::DosFile out = open_at(dir, dir_path, name,
                              hw::FileSystem::Read | hw::FileSystem::Write | hw::FileSystem::New);
    try {
        out.lock();
        write_pieces(from, out, pieces);
        check(files().copy_owner(from.fd(), out.fd()));
        out.sync();
        id = id_of(out);
    } catch (const hw::DosError&) {
        out = hw::DosFile();
        (void)files().remove_at(dir, name);
        throw;
    }
    return out;
}

// What a journal records. Its text, one record a line:
//   scrawlix rewrite 1
//   wall DEVICE INODE          the wall as it was
//   new DEVICE INODE           the file that takes its place
//   append NAME DEVICE INODE LENGTH       or
//   replace NAME DEVICE INODE NEWDEVICE NEWINODE
// NAME is one of SideNames, never a path.
//   end
struct Journal {
    hw::FileId wall, replacement;
    std::string side; // empty: none
    bool side_replaced = false;
    hw::FileId side_id, side_new;
    int64_t side_length = 0;
};

std::string journal_text(const Journal& j) {
    std::ostringstream out;
    auto id = [&](const hw::FileId& f) { out << ' ' << f.device << ' ' << f.inode; };
    out << "scrawlix rewrite 1\nwall";
    id(j.wall);
    out << "\nnew";
    id(j.replacement);
    out << '\n';
    if (!j.side.empty()) {
        out << (j.side_replaced ? "replace " : "append ") << j.side;
        id(j.side_id);
        if (j.side_replaced)
            id(j.side_new);
        else
            out << ' ' << j.side_length;
        out << '\n';
    }
    out << "end\n";
    return out.str();
}

// False for a journal that is not whole: cut short before it was on the disk, when nothing it
// speaks of had changed yet.
bool parse_journal(const std::string& text, Journal& j) {
    std::istringstream in(text);
    std::string word, version;
    if (!(in >> word >> version) || word != "scrawlix" || version != "rewrite") return false;
    int number = 0;
    if (!(in >> number) || number != 1) return false;
    auto id = [&](hw::FileId& f) { return bool(in >> f.device >> f.inode); };
    if (!(in >> word) || word != "wall" || !id(j.wall)) return false;
    if (!(in >> word) || word != "new" || !id(j.replacement)) return false;
    if (!(in >> word)) return false;
    if (word == "append" || word == "replace") {
        j.side_replaced = word == "replace";
        if (!(in >> j.side) ||
            std::find(std::begin(SideNames), std::end(SideNames), j.side) == std::end(SideNames) ||
            !id(j.side_id))
            return false;
        if (j.side_replaced ? !id(j.side_new) : !(in >> j.side_length) || j.side_length < 0)
            return false;
        if (!(in >> word)) return false;
    }
    return word == "end";
}

constexpr size_t JournalLimit = 4096;

} // namespace

HeldWall::HeldWall(HeldWall&& o) noexcept
    : file_(std::move(o.file_)), dir_(std::move(o.dir_)), name_(std::move(o.name_)),
      path_(std::move(o.path_)), fs_(o.fs_), dir_fd_(o.dir_fd_) {
    o.dir_fd_ = -1;
}

HeldWall& HeldWall::operator=(HeldWall&& o) noexcept {
    if (this != &o) {
        file_ = std::move(o.file_);
        close_dir();
        dir_ = std::move(o.dir_);
        name_ = std::move(o.name_);
        path_ = std::move(o.path_);
        fs_ = o.fs_;
        dir_fd_ = o.dir_fd_;
        o.dir_fd_ = -1;
    }
    return *this;
}

HeldWall::~HeldWall() {
    file_ = hw::DosFile();
    close_dir();
}

void HeldWall::close_dir() noexcept {
    if (dir_fd_ >= 0) fs_->close(dir_fd_);
    dir_fd_ = -1;
}

int HeldWall::open(const std::string& wall_name, HeldWall& out) {
    std::string host, dir, name;
    if (const int e = hw::dos_resolve(wall_name, host)) return e;
    if (const int e = hw::own_entry(host, dir, name)) return e;
    HeldWall held;
    held.fs_ = &files();
    held.dir_fd_ = held.fs_->open_dir(dir);
    if (held.dir_fd_ < 0) return hw::err::PathNotFound;
    held.dir_ = dir;
    held.name_ = name;
    held.path_ = (fs::path(dir) / name).string();
    // The lock of a file that is still the wall once it is held: one renamed away meanwhile is
    // no longer read by anybody.
    for (;;) {
        hw::DosFile file;
        if (const int e = hw::DosFile::try_open_at(
                held.dir_fd_, dir, name, hw::FileSystem::Read | hw::FileSystem::Write, file))
            return e;
        file.lock();
        hw::FileId named;
        const int e = held.fs_->entry_id(held.dir_fd_, name, named);
        if (e == -ENOENT) return hw::err::FileNotFound;
        if (e == 0 && named == id_of(file)) {
            held.file_ = std::move(file);
            break;
        }
    }
    held.settle_journal();
    out = std::move(held);
    return 0;
}

std::string HeldWall::beside(const std::string& name) const {
    std::string host;
    if (const int e = hw::dos_resolve((fs::path(dir_) / name).string(), host)) hw::raise_error(e);
    return host;
}

Side HeldWall::open_side(const std::string& fixed, bool create) {
    if (std::find(std::begin(SideNames), std::end(SideNames), fixed) == std::end(SideNames))
        hw::raise_error(hw::err::BadFileName);
    Side s;
    s.fixed = fixed;
    for (int tries = 0;; ++tries) {
        s.path = beside(fixed);
        s.name = file_name(s.path);
        const int flags = hw::FileSystem::Read | hw::FileSystem::Write;
        std::string why;
        int e = hw::DosFile::try_open_at(dir_fd_, dir_, s.name, flags, s.file, &why);
        if (e == hw::err::FileNotFound && create) {
            // Made by nobody else: a name that came meanwhile is looked up again.
            e = hw::DosFile::try_open_at(dir_fd_, dir_, s.name, flags | hw::FileSystem::New, s.file,
                                         &why);
            hw::FileId id;
            if (e != 0 && tries == 0 && files().entry_id(dir_fd_, s.name, id) == 0) continue;
        }
        if (e) hw::raise_error(e, why);
        break;
    }
    s.file.lock();
    return s;
}

void HeldWall::settle_journal() {
    const std::string journal = journal_name(name_), wall_new = new_name(name_),
                      side_new = side_new_name(name_);
    for (const std::string* n : {&journal, &wall_new, &side_new}) refuse_foreign(dir_fd_, dir_, *n);
    hw::FileId journal_id;
    if (files().entry_id(dir_fd_, journal, journal_id) == -ENOENT) {
        // Left by a rewrite cut short before its journal.
        (void)files().remove_at(dir_fd_, wall_new);
        (void)files().remove_at(dir_fd_, side_new);
        return;
    }
    hw::DosFile jf = open_at(dir_fd_, dir_, journal, hw::FileSystem::Read);
    const int64_t size = jf.length();
    Journal j;
    const bool whole =
        size <= int64_t(JournalLimit) && parse_journal(read_at(jf, 0, size_t(size)), j);
    jf.close();
    if (whole && !j.side.empty()) {
        const bool happened = !(id_of(file_) == j.wall);
        const std::string side_name = file_name(beside(j.side));
        hw::DosFile side;
        if (hw::DosFile::try_open_at(dir_fd_, dir_, side_name,
                                     hw::FileSystem::Read | hw::FileSystem::Write, side) == 0) {
            side.lock();
            if (id_of(side) == j.side_id) {
                if (!j.side_replaced && !happened && side.length() >= j.side_length) {
                    side.truncate(j.side_length);
                    side.sync();
                }
                hw::FileId new_id;
                if (j.side_replaced && happened &&
                    files().entry_id(dir_fd_, side_new, new_id) == 0 && new_id == j.side_new) {
                    check(files().rename_at(dir_fd_, side_new, side_name));
                }
            }
        }
    }
    (void)files().remove_at(dir_fd_, side_new);
    (void)files().remove_at(dir_fd_, wall_new);
    check(files().sync_dir_at(dir_fd_));
    check(files().remove_at(dir_fd_, journal));
}

void HeldWall::replace(const std::vector<Piece>& pieces, Side* side) {
    const std::string wall_new = new_name(name_), journal = journal_name(name_);
    const std::string side_new = side_new_name(name_);
    const auto remove_quietly = [&](const std::string& name) {
        (void)files().remove_at(dir_fd_, name);
    };
    Journal j;
    j.wall = id_of(file_);
    hw::DosFile replacement = new_file(dir_fd_, dir_, wall_new, file_, pieces, j.replacement);
    hw::DosFile side_replacement;
    bool side_made = false;
    try {
        if (side != nullptr) {
            j.side = side->fixed;
            j.side_id = id_of(side->file);
            j.side_replaced = side->replace;
            j.side_length = side->file.length();
            if (side->replace) {
                side_replacement =
                    new_file(dir_fd_, dir_, side_new, side->file, side->pieces, j.side_new);
                side_made = true;
            }
        }
        hw::DosFile jf =
            open_at(dir_fd_, dir_, journal,
                    hw::FileSystem::Read | hw::FileSystem::Write | hw::FileSystem::New);
        const std::string text = journal_text(j);
        jf.write(text.data(), text.size());
        jf.sync();
        jf.close();
        check(files().sync_dir_at(dir_fd_));
    } catch (const hw::DosError&) {
        remove_quietly(journal);
        remove_quietly(wall_new);
        if (side_made) remove_quietly(side_new);
        throw;
    }

    // The journal is on the disk: from here a cut-short rewrite is settled by the next one.
    try {
        if (side != nullptr && !side->replace) {
            side->append(side->file, j.side_length);
            side->file.sync();
        }
        // The name still leads to the new file, made here a moment ago.
        hw::FileId named;
        if (files().entry_id(dir_fd_, wall_new, named) != 0 || !(named == j.replacement)) {
            refuse_foreign(dir_fd_, dir_, wall_new);
            hw::raise_error(hw::err::PathFileAccess,
                            hw::file_words(dir_ + "/" + wall_new) + " was replaced meanwhile");
        }
        check(files().rename_at(dir_fd_, wall_new, name_));
    } catch (const hw::DosError&) {
        try {
            if (side != nullptr && !side->replace) {
                side->file.truncate(j.side_length);
                side->file.sync();
            }
        } catch (const hw::DosError&) {
        }
        remove_quietly(journal);
        remove_quietly(wall_new);
        if (side_made) remove_quietly(side_new);
        throw;
    }

    // The wall is the new one. Whoever waited for the old one's lock finds that out and waits
    // for the new one's, which is held until the journal is gone.
    file_.close();
    bool settled = files().sync_dir_at(dir_fd_) == 0;
    if (side != nullptr && side->replace) {
        hw::FileId named;
        settled = settled && files().entry_id(dir_fd_, side_new, named) == 0 &&
                  named == j.side_new && files().rename_at(dir_fd_, side_new, side->name) == 0 &&
                  files().sync_dir_at(dir_fd_) == 0;
    }
    // A journal left behind is settled by the next rewrite, the same way.
    if (settled) (void)files().remove_at(dir_fd_, journal);
    replacement.close();
}

} // namespace scroll
