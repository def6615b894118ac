#include "tools/scroll/wall_rewrite.h"

#include "tools/scroll/wall_marks.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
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

// Cleaning up after a failure: the error that is raised is the one that made it fail.
void remove_quietly(const std::string& path) {
    (void)files().remove(path);
}

std::string file_name(const std::string& path) {
    return fs::path(path).filename().string();
}

std::string sibling(const std::string& dir, const std::string& name) {
    return (fs::path(dir) / name).string();
}

// Where a new file is written before it is renamed over `path`, where a new side file is, and
// where the journal of a rewrite of the wall at `path` lies: all named after the wall, so a
// rewrite cut short before its journal leaves nothing the next one does not find.
std::string new_file_path(const std::string& path) {
    return sibling(fs::path(path).parent_path().string(), "." + file_name(path) + ".new");
}
std::string side_new_path(const std::string& wall_path) {
    return sibling(fs::path(wall_path).parent_path().string(),
                   "." + file_name(wall_path) + ".side.new");
}
std::string journal_path(const std::string& wall_path) {
    return sibling(fs::path(wall_path).parent_path().string(),
                   "." + file_name(wall_path) + ".journal");
}

hw::FileId id_of(hw::DosFile& file) {
    hw::FileId id;
    check(files().file_id(file.fd(), id));
    return id;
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

// A new file at `path` made of pieces of `from`, with its permission bits and owner, locked
// before anyone can find it, and on the disk. A failure removes it again.
hw::DosFile new_file(const std::string& path, hw::DosFile& from, const std::vector<Piece>& pieces,
                     hw::FileId& id) {
    hw::DosFile out(path, hw::DosFile::ReadWriteCreate);
    try {
        out.lock();
        out.truncate(0);
        write_pieces(from, out, pieces);
        check(files().copy_owner(from.fd(), out.fd()));
        out.sync();
        id = id_of(out);
    } catch (const hw::DosError&) {
        out = hw::DosFile();
        remove_quietly(path);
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
        if (!(in >> j.side) || j.side.find('/') != std::string::npos || j.side == "." ||
            j.side == ".." || !id(j.side_id))
            return false;
        if (j.side_replaced ? !id(j.side_new) : !(in >> j.side_length) || j.side_length < 0)
            return false;
        if (!(in >> word)) return false;
    }
    return word == "end";
}

constexpr size_t JournalLimit = 4096;

} // namespace

int HeldWall::open(const std::string& wall_name, HeldWall& out) {
    hw::DosFile file;
    if (const int e = hw::DosFile::try_open_locked(wall_name, hw::DosFile::ReadWrite, file))
        return e;
    std::string host;
    if (const int e = hw::dos_resolve(wall_name, host)) return e;
    std::error_code ec;
    const fs::path target = fs::canonical(host, ec);
    if (ec) return hw::err::PathNotFound;
    out.file_ = std::move(file);
    out.path_ = target.string();
    out.settle_journal();
    return 0;
}

std::string HeldWall::dir() const {
    return fs::path(path_).parent_path().string();
}

std::string HeldWall::beside(const std::string& name) const {
    std::string host;
    if (const int e = hw::dos_resolve(sibling(dir(), name), host)) hw::raise_error(e);
    return host;
}

Side HeldWall::open_side(const std::string& name, bool create) {
    Side s;
    s.path = beside(name);
    s.name = file_name(s.path);
    s.file = hw::DosFile(s.path, create ? hw::DosFile::ReadWriteCreate : hw::DosFile::ReadWrite);
    s.file.lock();
    return s;
}

void HeldWall::settle_journal() {
    const std::string journal = journal_path(path_);
    hw::DosFile jf;
    if (hw::DosFile::try_open(journal, hw::DosFile::ReadOnly, jf) != 0) {
        // Left by a rewrite cut short before its journal.
        remove_quietly(new_file_path(path_));
        remove_quietly(side_new_path(path_));
        return;
    }
    const int64_t size = jf.length();
    Journal j;
    const bool whole =
        size <= int64_t(JournalLimit) && parse_journal(read_at(jf, 0, size_t(size)), j);
    jf.close();
    if (whole && !j.side.empty()) {
        const bool happened = !(id_of(file_) == j.wall);
        const std::string side_path = beside(j.side);
        const std::string side_new = side_new_path(path_);
        hw::DosFile side;
        if (hw::DosFile::try_open(side_path, hw::DosFile::ReadWrite, side) == 0) {
            side.lock();
            if (id_of(side) == j.side_id) {
                if (!j.side_replaced && !happened && side.length() >= j.side_length) {
                    side.truncate(j.side_length);
                    side.sync();
                }
                hw::FileId new_id;
                if (j.side_replaced && happened && files().path_id(side_new, new_id) == 0 &&
                    new_id == j.side_new) {
                    check(files().rename(side_new, side_path));
                }
            }
        }
    }
    remove_quietly(side_new_path(path_));
    remove_quietly(new_file_path(path_));
    check(files().sync_dir(dir()));
    check(files().remove(journal));
}

void HeldWall::replace(const std::vector<Piece>& pieces, Side* side) {
    const std::string wall_new = new_file_path(path_), journal = journal_path(path_);
    Journal j;
    j.wall = id_of(file_);
    hw::DosFile replacement = new_file(wall_new, file_, pieces, j.replacement);
    std::string side_new;
    hw::DosFile side_replacement;
    try {
        if (side != nullptr) {
            j.side = side->name;
            j.side_id = id_of(side->file);
            j.side_replaced = side->replace;
            j.side_length = side->file.length();
            if (side->replace) {
                side_new = side_new_path(path_);
                side_replacement = new_file(side_new, side->file, side->pieces, j.side_new);
            }
        }
        hw::DosFile jf(journal, hw::DosFile::ReadWriteCreate);
        jf.truncate(0);
        const std::string text = journal_text(j);
        jf.write(text.data(), text.size());
        jf.sync();
        jf.close();
        check(files().sync_dir(dir()));
    } catch (const hw::DosError&) {
        remove_quietly(journal);
        remove_quietly(wall_new);
        if (!side_new.empty()) remove_quietly(side_new);
        throw;
    }

    // The journal is on the disk: from here a cut-short rewrite is settled by the next one.
    try {
        if (side != nullptr && !side->replace) {
            side->append(side->file, j.side_length);
            side->file.sync();
        }
        check(files().rename(wall_new, path_));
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
        if (!side_new.empty()) remove_quietly(side_new);
        throw;
    }

    // The wall is the new one. Whoever waited for the old one's lock finds that out and waits
    // for the new one's, which is held until the journal is gone.
    file_.close();
    bool settled = files().sync_dir(dir()) == 0;
    if (side != nullptr && side->replace)
        settled =
            settled && files().rename(side_new, side->path) == 0 && files().sync_dir(dir()) == 0;
    // A journal left behind is settled by the next rewrite, the same way.
    if (settled) (void)files().remove(journal);
    replacement.close();
}

} // namespace scroll
