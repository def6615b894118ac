#include "hw/host/owner.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hw::host {

namespace {

int refuse(const char* tool, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", tool, why.c_str());
    return 2;
}

// The user's name and primary group from the password database; false when it has no entry.
bool user_entry(uid_t uid, std::string& name, gid_t& gid) {
    passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
    name = pw.pw_name;
    gid = pw.pw_gid;
    return true;
}

// Becomes uid for good: the groups first, while root may still set them; `gid` is the group
// of a uid the password database does not know. Gives 0 or 2 after a line.
int become(const char* tool, uid_t uid, gid_t gid, const std::string& whose) {
    std::string name;
    const bool known = user_entry(uid, name, gid);
    const int groups = known ? initgroups(name.c_str(), gid) : setgroups(1, &gid);
    if (groups != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        return refuse(tool, "cannot work as uid " + std::to_string(uid) + ", " + whose + ": " +
                                std::strerror(errno) + "; nothing was done");
    uid_t r = 0, e = 0, s = 0;
    if (getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid ||
        (uid != 0 && setuid(0) == 0))
        return refuse(tool, "the change to uid " + std::to_string(uid) +
                                " did not hold; nothing was done");
    const std::string who =
        known ? name + " (uid " + std::to_string(uid) + ", gid " + std::to_string(gid) + ")"
              : "uid " + std::to_string(uid) + " (gid " + std::to_string(gid) + ")";
    std::fprintf(stderr, "%s: working as %s, %s\n", tool, who.c_str(), whose.c_str());
    return 0;
}

} // namespace

int work_as_owner(const char* tool, const std::string& dir, bool as_root) {
    if (geteuid() != 0) return 0;
    struct stat st {};
    // No directory: nothing can be opened there, and the tool's own open says so.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (st.st_uid == 0 && !others_write) return 0;
    if (as_root)
        return refuse(tool, "--as-root: " + dir +
                                (st.st_uid != 0 ? " belongs to uid " + std::to_string(st.st_uid)
                                                : std::string(" may be written by others")) +
                                "; root works only in a directory of root's that no one else "
                                "may write (or leave out --as-root to work as its owner)");
    if (st.st_uid == 0)
        return refuse(tool, dir + " is root's, but others may write in it: give it to the BBS's "
                                  "user (chown) or make it root's alone (chmod go-w)");
    return become(tool, st.st_uid, st.st_gid, "the owner of " + dir);
}

int work_as_user(const char* tool, const std::string& user) {
    passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
        uid = pw.pw_uid;
        gid = pw.pw_gid;
    } else {
        unsigned long n = 0;
        const char* end = user.data() + user.size();
        const auto [ptr, ec] = std::from_chars(user.data(), end, n);
        if (user.empty() || ec != std::errc() || ptr != end || n >= 0xFFFFFFFFul)
            return refuse(tool, "--user " + user + ": there is no such user");
        uid = uid_t(n);
        gid = gid_t(n);
    }
    if (geteuid() != 0) {
        if (uid == geteuid()) return 0;
        return refuse(tool, "--user " + user + ": only root may work as another user");
    }
    if (uid == 0) return 0;
    return become(tool, uid, gid, "as --user says");
}

} // namespace hw::host
