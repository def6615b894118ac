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
// new file is renamed over the wall's target and the directory flushed: that rename is the
// moment the rewrite happens. The journal goes last.
//
// Every rewrite first reads a journal left by one that was cut short: when the wall is still
// the file the journal names as the old one, the rewrite did not happen, and the side file is
// cut back to its recorded length (a replaced side file keeps its old content); otherwise the
// rename went through, and the side file keeps what it got (a replaced side file gets its new
// one). Either way the leftovers go.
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
struct Side {
    std::string name; // its name beside the wall's own file, found without regard to case
    std::string path; // its host path
    hw::DosFile file; // open and locked
    std::function<void(hw::DosFile& file, int64_t length)> append; // writes at `length`, its end
    bool replace = false;                                          // or: replaced by `pieces`
    std::vector<Piece> pieces;
};

class HeldWall {
public:
    // Opens the wall named by the DOS name (through a symbolic link as the door goes), holds
    // its lock, and settles a rewrite that was cut short. Gives 0, or the error number (53:
    // there is no wall).
    static int open(const std::string& wall_name, HeldWall& out);

    hw::DosFile& file() { return file_; }
    const std::string& path() const { return path_; } // the wall's own file
    std::string dir() const;                          // the directory it lies in
    // The host path of a file beside the wall's own one: an existing name found without regard
    // to case, as the door finds its files.
    std::string beside(const std::string& name) const;
    // Opens (creating when missing) and locks a file beside the wall, for replace().
    Side open_side(const std::string& name, bool create = true);

    // Replaces the wall by `pieces` (of the wall as held), after the side file, when given,
    // has changed and is on the disk. Raises the door's error when something cannot be
    // written; the wall and the side file are then as they were. The wall is released after.
    void replace(const std::vector<Piece>& pieces, Side* side);

private:
    void settle_journal();
    hw::DosFile file_;
    std::string path_;
};

} // namespace scroll
