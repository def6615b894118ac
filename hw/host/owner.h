// Root's tools in a directory another user can write: the work is done as the directory's
// owner. A tool that changes the wall or the files beside it (scrawlix-wall remove and restore,
// the sample SCROLL, the telnet node) calls this before it opens anything there; the door
// itself, started by a BBS, never changes its user.
#pragma once

#include <string>

namespace hw::host {

// Run as root (uid 0), the process becomes the owner of `dir` for good (its groups, then its
// gid, then its uid, each real, effective and saved) and says so in one line on standard
// error, when another user owns `dir`; it stays root in a directory of root's that no one else
// may write. `as_root` keeps root by the sysop's word: then `dir` must be root's and writable
// by no one else. Gives 0 to go on, or 2 after one line on standard error that says why not
// (a directory of root's that others may write, a directory not root's with `as_root`, a
// change of user that failed). Not root: nothing changes, 0. `tool` names the program.
int work_as_owner(const char* tool, const std::string& dir, bool as_root);

// The same for a user named by the sysop (a name or a number): as root, becomes that user
// (root: stays). Not root, only the process's own user is taken. 0, or 2 after a line.
int work_as_user(const char* tool, const std::string& user);

} // namespace hw::host
