// The file services on Linux: host paths, POSIX descriptors. Every method may be overridden, so
// a scripted machine can stand on the real files and change only what a test needs (the
// current directory, a disk that fills up).
#pragma once

#include "scrawlix/machine/services.h"

namespace hw {

class HostFileSystem : public FileSystem {
public:
    std::string current_dir() override;
    int change_dir(const std::string& path) override; // the process's own, chdir
    FileKind kind(const std::string& path) override;
    bool executable(const std::string& path) override;
    int list_dir(const std::string& path, std::vector<std::string>& names) override;
    int open(const std::string& path, int flags) override;
    int64_t read(int fd, void* buf, size_t n) override;
    // Gives what the kernel took, which may be fewer than n bytes.
    int64_t write(int fd, const void* buf, size_t n) override;
    int64_t seek(int fd, int64_t offset) override;
    int64_t length(int fd) override;
    int truncate(int fd, int64_t length) override;
    int sync(int fd) override; // fsync
    // Open file description locks where the kernel has them: two opens of one file exclude
    // each other even within one process, and closing another descriptor of the same file
    // does not drop the lock. Older kernels get process-wide record locks.
    int lock(int fd) override;
    int unlock(int fd) override;
    int close(int fd) override;
    int file_id(int fd, FileId& id) override;
    int path_id(const std::string& path, FileId& id) override;
    int copy_owner(int like_fd, int fd) override; // fchmod, then fchown as far as allowed
    int rename(const std::string& from, const std::string& to) override;
    int remove(const std::string& path) override; // unlink
    int sync_dir(const std::string& path) override;
    int open_dir(const std::string& path) override;
    int open_at(int dir, const std::string& name, int flags) override;
    int entry_id(int dir, const std::string& name, FileId& id) override;
    int rename_at(int dir, const std::string& from, const std::string& to) override;
    int remove_at(int dir, const std::string& name) override;
    int sync_dir_at(int dir) override; // fsync of the directory

    // How long an open waits at most for another program to give back its lease on a regular
    // file: the kernel's lease-break time (/proc/sys/fs/lease-break-time, 45 seconds unless
    // the system says otherwise) and a second more, by when the kernel has taken the lease
    // itself and the open goes through.
    virtual int64_t lease_wait_ms();
};

} // namespace hw
