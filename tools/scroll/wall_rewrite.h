// The wall rewritten so that a kill or a power cut at any moment leaves either the old wall or
// the new one, and a file beside it (the archive SKRIBO.OLD, the removed marks SKRIBO.DEL)
// holding what left the wall exactly once after the next rewrite at the latest.
//
// How. Under the wall's lock (the one the door's append takes), the new wall is written to a
// new file in the directory of the wall's own file (the target, where the wall is a symbolic
// link), given the wall's permission bits and owner, locked and flushed. A journal beside it
// then records which file the wall is now, which file is to take its place, and the side file
// with its length (or, where the side file is itself replaced, its new file too); it is flushed
// with its directory. Only then does the side file change, and once that is on the disk the
// new file is renamed over the wall's own file and the directory flushed: that rename is the
// moment the rewrite happens. The journal goes last.
//
// Every rewrite first reads a journal left by one that was cut short: when the wall is still
// the file the journal names as the old one, the rewrite did not happen, and the side file is
// cut back to its recorded length (a replaced side file keeps its old content); otherwise the
// rename went through, and the side file keeps what it got (a replaced side file gets its new
// one). Either way the leftovers go.
//
// The directory may be one another user can write, so nothing there is taken on trust. Every
// file is opened by its name in one descriptor of the directory, never through a symbolic
// link (the wall's own one link aside, followed once to find the directory), and only when it
// is a regular file with one link; the new files are made with O_EXCL, and a leftover is
// removed only when it is such a file. A journal names only the rewrite's own fixed names
// (SideNames), and a file it names is acted on only when it is the very file recorded (device
// and inode). A link or anything else where one of these names should be stops the rewrite
// before anything changes (error 75).
//
// The door's append waits for the wall's lock and then checks that the name still leads to the
// file it locked (hw::DosFile::try_open_locked); a rewrite holds the new file's lock from before
// the rename until it is done, so an append that waited on the old file goes to the new one.
#pragma once

#include "scrawlix/machine/dos.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scroll {

// A piece of a new file: the bytes [from, to) of the old one, or `bytes` themselves.
struct Piece {
    int64_t from = 0, to = 0;
    std::string bytes;
    bool literal = false;
    static Piece old(int64_t from, int64_t to) { return {from, to, {}, false}; }
    static Piece text(std::string bytes) { return {0, 0, std::move(bytes), true}; }
};

// A file beside the wall that changes with it: either something is appended to it, or it is
// replaced by pieces of itself.
// The side files a rewrite may change: the archive of the sample SCROLL, the removed marks of
// scrawlix-wall. A journal names no other.
inline constexpr const char* SideNames[] = {"SKRIBO.OLD", "SKRIBO.DEL"};

struct Side {
    std::string fixed; // which of SideNames it is
    std::string name;  // its name beside the wall's own file, found without regard to case
    std::string path;  // its host path
    hw::DosFile file;  // open and locked
    std::function<void(hw::DosFile& file, int64_t length)> append; // writes at `length`, its end
    bool replace = false;                                          // or: replaced by `pieces`
    std::vector<Piece> pieces;
};

class HeldWall {
public:
    // Opens the wall named by the DOS name (through one symbolic link as the door goes), holds
    // its lock, and settles a rewrite that was cut short. Gives 0, or the error number (53:
    // there is no wall; 75: the wall's own file is a link or not a regular file).
    static int open(const std::string& wall_name, HeldWall& out);

    HeldWall() = default;
    HeldWall(HeldWall&& o) noexcept;
    HeldWall& operator=(HeldWall&& o) noexcept;
    HeldWall(const HeldWall&) = delete;
    HeldWall& operator=(const HeldWall&) = delete;
    ~HeldWall();

    hw::DosFile& file() { return file_; }
    const std::string& path() const { return path_; } // the wall's own file
    const std::string& dir() const { return dir_; }   // the directory it lies in
    // The host path of a file beside the wall's own one: an existing name found without regard
    // to case, as the door finds its files.
    std::string beside(const std::string& name) const;
    // Opens (creating when missing, with O_EXCL) and locks one of SideNames beside the wall,
    // for replace().
    Side open_side(const std::string& fixed, bool create = true);

    // Replaces the wall by `pieces` (of the wall as held), after the side file, when given,
    // has changed and is on the disk. Raises the door's error when something cannot be
    // written; the wall and the side file are then as they were. The wall is released after.
    void replace(const std::vector<Piece>& pieces, Side* side);

private:
    void settle_journal();
    void close_dir() noexcept;
    hw::DosFile file_;
    std::string dir_, name_, path_;
    hw::FileSystem* fs_ = nullptr;
    int dir_fd_ = -1; // the directory's one descriptor
};

} // namespace scroll
