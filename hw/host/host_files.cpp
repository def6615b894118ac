#include "hw/host/host_files.h"

#include "hw/host/host_clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hw {

namespace {

int fail() {
    return -errno;
}

// Cleared the first time the kernel turns down an open file description lock; from then on
// every lock and unlock of the process uses the classic kind, so the two never mix.
std::atomic<bool> ofd_locks{true};

int set_lock(int fd, short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET; // start 0, length 0: the whole file, however long it grows
#ifdef F_OFD_SETLKW
    if (ofd_locks.load(std::memory_order_relaxed)) {
        for (;;) {
            if (::fcntl(fd, F_OFD_SETLKW, &fl) == 0) return 0;
            if (errno != EINTR) break;
        }
        if (errno != EINVAL) return fail();
        ofd_locks.store(false, std::memory_order_relaxed);
    }
#endif
    for (;;) {
        if (::fcntl(fd, F_SETLKW, &fl) == 0) return 0;
        if (errno != EINTR) return fail();
    }
}

// Turns a descriptor opened without waiting into an ordinary one that waits, or gives the
// errno value that says why it is no file for the door.
int settle(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENXIO;
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) return errno;
    return 0;
}

bool regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void sleep_ms(int64_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The pause between two tries: short at first, as a holder that gives the lease back at once is
// the common case, then no more than a tenth of a second.
constexpr int64_t FirstRetryMs = 1, LongestRetryMs = 100;

} // namespace

int64_t HostFileSystem::lease_wait_ms() {
    long seconds = 45;
    if (std::FILE* f = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
        long value = 0;
        if (std::fscanf(f, "%ld", &value) == 1 && value >= 0) seconds = value;
        std::fclose(f);
    }
    return int64_t(seconds) * 1000 + 1000;
}

std::string HostFileSystem::current_dir() {
    std::string path(256, '\0');
    for (;;) {
        if (::getcwd(path.data(), path.size()) != nullptr) {
            path.resize(path.find('\0'));
            return path;
        }
        if (errno != ERANGE) return {};
        path.resize(path.size() * 2);
    }
}

int HostFileSystem::change_dir(const std::string& path) {
    return ::chdir(path.c_str()) == 0 ? 0 : fail();
}

bool HostFileSystem::executable(const std::string& path) {
    return kind(path) == FileKind::Regular && ::access(path.c_str(), X_OK) == 0;
}

FileKind HostFileSystem::kind(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return FileKind::None;
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISDIR(st.st_mode)) return FileKind::Directory;
    return FileKind::Other;
}

int HostFileSystem::list_dir(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return fail();
    int result = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            result = -errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return result;
}

namespace {

// Opens with `opener` (a descriptor or -1 and errno), waiting out another program's lease on a
// regular file as a blocking open would; `regular` says whether the name is a regular file.
template <typename Opener, typename Regular>
int open_waiting(HostFileSystem& files, Opener opener, Regular regular) {
    int64_t lease_deadline = -1, pause = FirstRetryMs;
    for (;;) {
        const int fd = opener();
        if (fd < 0 && errno == EINTR) continue;
        const int e = errno;
        // Another program holds a lease on the file (a file server's oplock or delegation).
        // The kernel began to break it at the first try and, told not to wait, refuses the
        // open meanwhile. A blocking open would wait until the holder gives the lease back or
        // the lease-break time is over, so the open is tried again at short intervals for as
        // long; only a regular file is waited for, never a FIFO or a device.
        if (fd < 0 && e == EWOULDBLOCK && regular()) {
            const int64_t now = host::monotonic_ms();
            if (lease_deadline < 0) lease_deadline = now + files.lease_wait_ms();
            if (now < lease_deadline) {
                sleep_ms(std::min(pause, lease_deadline - now));
                pause = std::min(pause * 2, LongestRetryMs);
                continue;
            }
        }
        if (fd < 0) return -e;
        if (const int refused = settle(fd)) {
            ::close(fd);
            return -refused;
        }
        return fd;
    }
}

// O_NONBLOCK keeps the open itself from waiting (a FIFO without a writer, a serial device
// without carrier); O_NOCTTY keeps a terminal from becoming the door's.
int open_flags(int flags) {
    int oflags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    oflags |= (flags & FileSystem::Write) ? O_RDWR : O_RDONLY;
    if (flags & FileSystem::Create) oflags |= O_CREAT;
    if (flags & FileSystem::New) oflags |= O_CREAT | O_EXCL;
    return oflags;
}

// What entry_id and open_at refuse in a file they found. A second link is refused (another
// user's hard link to a file of theirs); no link at all is a file renamed over or removed
// between the open and this look, which its caller finds by its id, as for any file replaced.
int plain_file(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return -ELOOP;
    if (!S_ISREG(st.st_mode)) return -ENXIO;
    if (st.st_nlink > 1) return -EMLINK;
    return 0;
}

} // namespace

int HostFileSystem::open(const std::string& path, int flags) {
    const int oflags = open_flags(flags & ~New);
    return open_waiting(
        *this, [&] { return ::open(path.c_str(), oflags, 0666); },
        [&] { return regular_file(path); });
}

int HostFileSystem::open_dir(const std::string& path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR) return fail();
    }
}

int HostFileSystem::open_at(int dir, const std::string& name, int flags) {
    if (name.empty() || name.find('/') != std::string::npos) return -EINVAL;
    const int oflags = open_flags(flags) | O_NOFOLLOW;
    const int fd = open_waiting(
        *this, [&] { return ::openat(dir, name.c_str(), oflags, 0666); },
        [&] {
            struct stat st;
            return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(st.st_mode);
        });
    if (fd < 0) return fd;
    struct stat st;
    const int refused = ::fstat(fd, &st) != 0 ? fail() : plain_file(st);
    if (refused != 0) {
        ::close(fd);
        return refused;
    }
    return fd;
}

int HostFileSystem::entry_id(int dir, const std::string& name, FileId& id) {
    if (name.empty() || name.find('/') != std::string::npos) return -EINVAL;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail();
    if (const int refused = plain_file(st)) return refused;
    id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return 0;
}

int HostFileSystem::rename_at(int dir, const std::string& from, const std::string& to) {
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : fail();
}

int HostFileSystem::remove_at(int dir, const std::string& name) {
    FileId id;
    if (const int e = entry_id(dir, name, id)) return e;
    return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : fail();
}

int HostFileSystem::sync_dir_at(int dir) {
    while (::fsync(dir) != 0) {
        if (errno == EINTR) continue;
        // Some file systems cannot flush a directory; their entries go with the files.
        if (errno != EINVAL && errno != EROFS) return fail();
        break;
    }
    return 0;
}

int64_t HostFileSystem::read(int fd, void* buf, size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd, buf, n);
        if (r >= 0) return r;
        if (errno != EINTR) return fail();
    }
}

int64_t HostFileSystem::write(int fd, const void* buf, size_t n) {
    for (;;) {
        const ssize_t r = ::write(fd, buf, n);
        if (r >= 0) return r;
        if (errno != EINTR) return fail();
    }
}

int64_t HostFileSystem::seek(int fd, int64_t offset) {
    const off_t r = ::lseek(fd, offset, SEEK_SET);
    return r < 0 ? fail() : r;
}

int64_t HostFileSystem::length(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail();
    return st.st_size;
}

int HostFileSystem::truncate(int fd, int64_t length) {
    for (;;) {
        if (::ftruncate(fd, length) == 0) return 0;
        if (errno != EINTR) return fail();
    }
}

int HostFileSystem::sync(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) return 0;
        if (errno != EINTR) return fail();
    }
}

int HostFileSystem::lock(int fd) {
    return set_lock(fd, F_WRLCK);
}

int HostFileSystem::unlock(int fd) {
    return set_lock(fd, F_UNLCK);
}

int HostFileSystem::close(int fd) {
    // Linux releases the descriptor even when close is interrupted, so EINTR is no failure
    // and a retry could close a descriptor another thread has just been given.
    if (::close(fd) == 0 || errno == EINTR) return 0;
    return fail();
}

int HostFileSystem::file_id(int fd, FileId& id) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail();
    id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return 0;
}

int HostFileSystem::path_id(const std::string& path, FileId& id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail();
    id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return 0;
}

int HostFileSystem::copy_owner(int like_fd, int fd) {
    struct stat st;
    if (::fstat(like_fd, &st) != 0) return fail();
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail();
    // Only root may give a file away; a member of the file's group may still give it that
    // group. Where neither is allowed the new file stays the writer's own.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, uid_t(-1), st.st_gid) != 0) {
    }
    // fchown may have cleared the set-user and set-group bits.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return fail();
    return 0;
}

int HostFileSystem::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : fail();
}

int HostFileSystem::remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : fail();
}

int HostFileSystem::sync_dir(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail();
    int r = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // Some file systems cannot flush a directory; their entries go with the files.
        if (errno != EINVAL && errno != EROFS) r = fail();
        break;
    }
    ::close(fd);
    return r;
}

} // namespace hw
