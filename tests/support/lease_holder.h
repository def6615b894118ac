// Another program that holds a kernel lease on a file, as a file server does for its clients
// (Samba's kernel oplocks, the NFS server's delegations): a process of its own takes the lease,
// and when the kernel tells it that someone else opens the file, it notes what the file holds
// at that moment, keeps the lease a little longer and then gives it back. Just before it gives
// the lease back it creates a file beside the leased one, its name and ".given", so a test can
// tell that an open came back only after that.
#pragma once

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

class LeaseHolder {
public:
    // `type` is F_RDLCK (broken by an open for writing) or F_WRLCK (broken by any open).
    // After the break the lease is kept `hold_ms` more; a negative `hold_ms` keeps it until
    // the holder is stopped.
    LeaseHolder(const std::string& path, int type, int hold_ms)
        : path_(path), for_good_(hold_ms < 0) {
        int report[2];
        if (::pipe(report) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            hold(path, type, hold_ms, report[1]);
        }
        ::close(report[1]);
        report_ = report[0];
        char taken = 0;
        leased_ = pid_ > 0 && ::read(report_, &taken, 1) == 1 && taken == 'L';
    }
    ~LeaseHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0) ::close(report_);
    }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    // The lease was granted.
    bool leased() const { return leased_; }
    // The holder has given the lease back (or is about to).
    bool given_back() const { return ::access((path_ + ".given").c_str(), F_OK) == 0; }

    // Waits for the holder to end (it has given the lease back, or it is stopped now when it
    // keeps the lease for good). True when the kernel told it of the break; `at_break` is
    // then what the file held at that moment.
    bool finish(std::string& at_break) {
        at_break.clear();
        bool broken = false;
        char buf[4096];
        if (report_ >= 0) {
            // The first byte says whether the break came; the file follows it.
            char flag = 0;
            broken = ::read(report_, &flag, 1) == 1 && flag == 'B';
            for (ssize_t n; broken && (n = ::read(report_, buf, sizeof buf)) > 0;)
                at_break.append(buf, size_t(n));
        }
        if (pid_ > 0) {
            if (for_good_) ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return broken;
    }

private:
    [[noreturn]] static void hold(const std::string& path, int type, int hold_ms, int report) {
        // The break is told by SIGIO, whose default action would end the holder.
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        ::sigprocmask(SIG_BLOCK, &io, nullptr);
        const int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
        const bool leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, type) == 0;
        (void)!::write(report, leased ? "L" : "E", 1);
        if (!leased) ::_exit(1);
        const timespec patience{20, 0};
        if (::sigtimedwait(&io, nullptr, &patience) != SIGIO) {
            (void)!::write(report, "N", 1);
            ::_exit(1);
        }
        (void)!::write(report, "B", 1);
        char buf[4096];
        off_t at = 0;
        for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n)
            (void)!::write(report, buf, size_t(n));
        if (hold_ms < 0) {
            ::close(report);
            for (;;) ::pause();
        }
        const timespec rest{hold_ms / 1000, long(hold_ms % 1000) * 1000000};
        ::nanosleep(&rest, nullptr);
        ::close(report);
        ::close(::open((path + ".given").c_str(), O_WRONLY | O_CREAT, 0644));
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::_exit(0);
    }

    std::string path_;
    bool for_good_;
    pid_t pid_ = -1;
    int report_ = -1;
    bool leased_ = false;
};

} // namespace harness
