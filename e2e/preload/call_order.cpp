// Loaded into a program under test (LD_PRELOAD) to log the order of its syncs and renames:
// each fsync as "fsync PATH" and each rename as "rename OLD NEW", a line each, appended to the
// file $SCRAWLIX_CALL_LOG; the calls themselves are passed on unchanged.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace {

std::string path_of(int fd) {
    if (fd == AT_FDCWD) return ".";
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "?";
}

std::string at(int dir, const char* name) {
    return name[0] == '/' ? std::string(name) : path_of(dir) + "/" + name;
}

void log_line(const std::string& line) {
    const int saved = errno;
    if (const char* file = std::getenv("SCRAWLIX_CALL_LOG")) {
        const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string whole = line + "\n";
            [[maybe_unused]] ssize_t n = ::write(fd, whole.data(), whole.size());
            ::close(fd);
        }
    }
    errno = saved;
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
    log_line("fsync " + path_of(fd));
    return real<int (*)(int)>("fsync")(fd);
}

extern "C" int fdatasync(int fd) {
    log_line("fsync " + path_of(fd));
    return real<int (*)(int)>("fdatasync")(fd);
}

extern "C" int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) {
    log_line("rename " + at(old_dir, old_name) + " " + at(new_dir, new_name));
    return real<int (*)(int, const char*, int, const char*)>("renameat")(old_dir, old_name, new_dir,
                                                                         new_name);
}

extern "C" int rename(const char* old_name, const char* new_name) {
    log_line("rename " + at(AT_FDCWD, old_name) + " " + at(AT_FDCWD, new_name));
    return real<int (*)(const char*, const char*)>("rename")(old_name, new_name);
}
