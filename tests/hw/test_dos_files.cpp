// DOS names over the host's files: how names are found, how host failures become the door's
// error numbers, and what an open file does when the disk or another node gets in the way.
#include "hw/host/host_clock.h"
#include "hw/host/host_files.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

#include "support/harness.h"
#include "support/lease_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using harness::raised;

namespace fs = std::filesystem;

// The real files, with the current directory pinned to the test's own directory so no test
// changes the process's.
class PinnedFiles : public hw::HostFileSystem {
public:
    std::string dir;
    std::string current_dir() override { return dir; }
};

// Writes succeed at most `chunk` bytes at a time, and fail once `room` bytes are written:
// with `fail_with` (a negative errno value), or with a write of nothing when it is 0.
class FillingDisk : public PinnedFiles {
public:
    size_t chunk = 3, room = 10;
    int64_t fail_with = -ENOSPC;
    int64_t write(int fd, const void* buf, size_t n) override {
        if (room == 0) return fail_with;
        const int64_t r = HostFileSystem::write(fd, buf, std::min({n, chunk, room}));
        if (r > 0) room -= size_t(r);
        return r;
    }
};

class DosFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "scrawlix-dos-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        top = templ;
        use(files);
    }
    void TearDown() override {
        hw::install(hw::Machine{});
        std::error_code ec;
        fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(top, ec);
    }
    void use(PinnedFiles& f) {
        f.dir = top;
        harness::install_files(f);
    }
    std::string at(const std::string& rel) const { return top + "/" + rel; }
    void make_file(const std::string& rel, const std::string& bytes = "") const {
        std::ofstream(at(rel), std::ios::binary) << bytes;
    }
    std::string contents(const std::string& rel) const {
        std::ifstream in(at(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    PinnedFiles files;
    std::string top;
};

// The test directory as a DOS name on drive C: "C:\tmp\scrawlix-dos-abc123".
std::string dos_form(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "C:" + path;
}

TEST_F(DosFiles, ResolveFindsNamesWhateverTheirCase) {
    fs::create_directories(at("BBS/Node1"));
    make_file("BBS/DOOR.SYS");
    make_file("BBS/Node1/wall.txt");
    make_file("lower.txt");
    // Three spellings of one name: the exact one wins, else the first in byte order.
    make_file("Dup.DAT");
    make_file("DUP.dat");
    make_file("dup.daT");

    const std::string parent = fs::path(top).parent_path().string();
    const struct {
        std::string dos, host;
    } cases[] = {
        {"BBS\\DOOR.SYS", at("BBS/DOOR.SYS")},
        {"bbs\\door.sys", at("BBS/DOOR.SYS")},
        {"bbs/Door.Sys", at("BBS/DOOR.SYS")},
        {"LOWER.TXT", at("lower.txt")},
        {"bbs\\NODE1\\WALL.TXT", at("BBS/Node1/wall.txt")},
        {"c:bbs\\door.sys", at("BBS/DOOR.SYS")},
        {dos_form(top) + "\\BBS\\DOOR.SYS", at("BBS/DOOR.SYS")},
        {dos_form(top) + "\\bbs\\door.sys", at("BBS/DOOR.SYS")},
        {top + "/bbs/./node1/../door.sys", at("BBS/DOOR.SYS")},
        {"BBS\\\\Node1\\", at("BBS/Node1")},
        {"bbs\\NEW.TXT", at("BBS/NEW.TXT")},
        {"bbs\\new.txt", at("BBS/new.txt")},
        {"Dup.DAT", at("Dup.DAT")},
        {"dup.daT", at("dup.daT")},
        {"DUP.DAT", at("DUP.dat")},
        {".", top},
        {"..", parent},
        {"C:", top},
        {"C:\\", "/"},
        {"c:/", "/"},
        {"\\", "/"},
        {"C:\\..\\..", "/"},
    };
    for (const auto& c : cases) {
        std::string host;
        EXPECT_EQ(hw::dos_resolve(c.dos, host), 0) << c.dos;
        EXPECT_EQ(host, c.host) << c.dos;
    }
}

TEST_F(DosFiles, ResolveRefusesBadNamesAndMissingDirectories) {
    make_file("plain.txt");
    const struct {
        std::string dos;
        int error;
    } cases[] = {
        {"", hw::err::BadFileName},
        {std::string("A\0B", 3), hw::err::BadFileName},
        {"D:\\FOO", hw::err::PathNotFound},
        {"a:foo", hw::err::PathNotFound},
        {"NOSUCH\\FILE.TXT", hw::err::PathNotFound},
        {"C:\\no-such-scrawlix-dir\\x", hw::err::PathNotFound},
        {"plain.txt\\x", hw::err::PathNotFound},
    };
    for (const auto& c : cases) {
        std::string host = "untouched";
        EXPECT_EQ(hw::dos_resolve(c.dos, host), c.error) << c.dos;
        EXPECT_EQ(host, "untouched") << c.dos;
    }
}

TEST(DosErrors, HostFailuresBecomeDoorErrorNumbers) {
    const struct {
        int e, number;
    } cases[] = {
        {ENOENT, 53}, {ENOTDIR, 76}, {ELOOP, 76},  {EACCES, 70}, {EPERM, 70},
        {EROFS, 70},  {EISDIR, 75},  {ENXIO, 75},  {ENOSPC, 61}, {EDQUOT, 61},
        {EFBIG, 61},  {EMFILE, 67},  {ENFILE, 67}, {EIO, 57},    {ENAMETOOLONG, 64},
        {EINVAL, 64}, {EILSEQ, 64},  {ENOMEM, 7},  {EBUSY, 57},  {EAGAIN, 57},
    };
    for (const auto& c : cases) EXPECT_EQ(hw::dos_error_from_errno(c.e), c.number) << c.e;
}

TEST_F(DosFiles, OpenFailuresGiveTheirNumbers) {
    fs::create_directory(at("DIR"));
    ASSERT_EQ(mkfifo(at("FIFO").c_str(), 0666), 0);
    // Opened the ordinary way, a FIFO without a writer would hold the open for reading forever.
    const struct {
        const char* dos;
        hw::DosFile::Mode mode;
        int error;
    } cases[] = {
        {"MISSING.TXT", hw::DosFile::ReadOnly, 53},
        {"MISSING.TXT", hw::DosFile::ReadWrite, 53},
        {"NODIR\\NEW.TXT", hw::DosFile::ReadWriteCreate, 76},
        {"dir", hw::DosFile::ReadOnly, 75},
        {"dir", hw::DosFile::ReadWriteCreate, 75},
        {"fifo", hw::DosFile::ReadOnly, 75},
        {"fifo", hw::DosFile::ReadWrite, 75},
        {"", hw::DosFile::ReadOnly, 64},
        {"D:\\DOOR.SYS", hw::DosFile::ReadOnly, 76},
    };
    for (const auto& c : cases) {
        hw::DosFile f;
        EXPECT_EQ(hw::DosFile::try_open(c.dos, c.mode, f), c.error) << c.dos;
        EXPECT_FALSE(f.is_open()) << c.dos;
        EXPECT_EQ(raised([&] { hw::DosFile g(c.dos, c.mode); }), c.error) << c.dos;
    }
}

// Root may write any file, so a test run as root (as CI runs) gives up its rights for the
// length of the test: the files become an ordinary user's, and the process acts as that user
// until the guard ends.
class UnprivilegedGuard {
public:
    static constexpr uid_t Nobody = 65534;
    explicit UnprivilegedGuard(const std::vector<std::string>& paths) {
        if (::geteuid() != 0) return;
        for (const std::string& p : paths)
            if (::chown(p.c_str(), Nobody, Nobody) != 0) return;
        dropped_ = ::setegid(Nobody) == 0 && ::seteuid(Nobody) == 0;
    }
    ~UnprivilegedGuard() {
        if (::geteuid() == 0 || !dropped_) return;
        (void)!::seteuid(0);
        (void)!::setegid(0);
    }
    UnprivilegedGuard(const UnprivilegedGuard&) = delete;
    UnprivilegedGuard& operator=(const UnprivilegedGuard&) = delete;
    // The process now acts without the rights of root.
    bool unprivileged() const { return ::geteuid() != 0; }

private:
    bool dropped_ = false;
};

TEST_F(DosFiles, ReadOnlyFileRefusesWriting) {
    make_file("RO.TXT", "x");
    fs::permissions(at("RO.TXT"), fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(at("RODIR"));
    fs::permissions(at("RODIR"), fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(top, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const UnprivilegedGuard guard({top, at("RO.TXT"), at("RODIR")});
    ASSERT_TRUE(guard.unprivileged()) << "the test could not give up the rights of root";
    hw::DosFile f;
    EXPECT_EQ(hw::DosFile::try_open("ro.txt", hw::DosFile::ReadWrite, f), 70);
    EXPECT_EQ(hw::DosFile::try_open("ro.txt", hw::DosFile::ReadWriteCreate, f), 70);
    EXPECT_EQ(hw::DosFile::try_open("ro.txt", hw::DosFile::ReadOnly, f), 0); // ACCESS's open
    EXPECT_EQ(hw::DosFile::try_open("rodir\\NEW.TXT", hw::DosFile::ReadWriteCreate, f), 70);
    EXPECT_FALSE(fs::exists(at("RODIR/NEW.TXT")));
}

TEST_F(DosFiles, CreatedFileKeepsItsNameAndHoldsWhatWasWritten) {
    {
        hw::DosFile f("Wall.Txt", hw::DosFile::ReadWriteCreate);
        f.write("graffiti\r\n", 10);
        EXPECT_EQ(f.length(), 10);
        f.seek(4);
        char buf[16] = {};
        EXPECT_EQ(f.read(buf, sizeof buf), 6u);
        EXPECT_EQ(std::string(buf, 6), "fiti\r\n");
        EXPECT_EQ(f.read(buf, sizeof buf), 0u);
        f.truncate(8);
        EXPECT_EQ(f.length(), 8);
    }
    EXPECT_EQ(contents("Wall.Txt"), "graffiti");
    EXPECT_FALSE(fs::exists(at("WALL.TXT")));
    // Opened again under another case, the file is the same one, kept as it is.
    hw::DosFile again("WALL.TXT", hw::DosFile::ReadWriteCreate);
    EXPECT_EQ(again.length(), 8);
}

TEST_F(DosFiles, WriteCompletesShortWritesAndRaisesDiskFull) {
    const struct {
        const char* name;
        int64_t fail_with;
        size_t room;
        int error;
    } cases[] = {
        {"room enough, three bytes a call", -ENOSPC, 100, 0},
        {"disk full with ENOSPC", -ENOSPC, 10, 61},
        {"quota", -EDQUOT, 10, 61},
        {"nothing written, no errno", 0, 10, 61},
        {"device failure", -EIO, 10, 57},
    };
    for (const auto& c : cases) {
        FillingDisk disk;
        disk.fail_with = c.fail_with;
        disk.room = c.room;
        use(disk);
        hw::DosFile f("FULL.TXT", hw::DosFile::ReadWriteCreate);
        f.truncate(0);
        const std::string text(20, 'm');
        EXPECT_EQ(raised([&] { f.write(text.data(), text.size()); }), c.error) << c.name;
        EXPECT_EQ(contents("FULL.TXT"), text.substr(0, std::min(c.room, text.size()))) << c.name;
    }
}

TEST_F(DosFiles, OperationsOnAClosedFileRaiseBadFileNumber) {
    hw::DosFile f;
    char b;
    EXPECT_EQ(raised([&] { f.read(&b, 1); }), 52);
    EXPECT_EQ(raised([&] { f.write("x", 1); }), 52);
    EXPECT_EQ(raised([&] { f.length(); }), 52);
    EXPECT_EQ(raised([&] { f.close(); }), 0);
}

TEST_F(DosFiles, MovedFileIsClosedOnce) {
    make_file("M.TXT", "abc");
    hw::DosFile a("M.TXT", hw::DosFile::ReadOnly);
    hw::DosFile b(std::move(a));
    EXPECT_FALSE(a.is_open());
    hw::DosFile c;
    c = std::move(b);
    EXPECT_FALSE(b.is_open());
    char buf[3];
    EXPECT_EQ(c.read(buf, 3), 3u);
}

// Two nodes appending to one wall: the second lock waits until the first holder closes.
TEST_F(DosFiles, LockWaitsForTheOtherHolder) {
    make_file("WALL.TXT");
    hw::DosFile first("WALL.TXT", hw::DosFile::ReadWrite);
    hw::DosFile second("WALL.TXT", hw::DosFile::ReadWrite);
    first.lock();
    std::atomic<bool> second_locked{false};
    std::thread other([&] {
        second.lock();
        second_locked = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_locked);
    first.close();
    other.join();
    EXPECT_TRUE(second_locked);
}

// Where a file server holds a lease on a file, an open that conflicts with the lease waits, as a
// blocking open would, until the holder gives it back, then finds the file as the holder left
// it.
TEST_F(DosFiles, OpenWaitsForALeaseHolderToGiveTheFileBack) {
    const struct {
        const char* what;
        int lease;
        hw::DosFile::Mode mode;
    } cases[] = {
        {"a read lease, the file opened for writing", F_RDLCK, hw::DosFile::ReadWrite},
        {"a read lease, the file opened to be created when missing", F_RDLCK,
         hw::DosFile::ReadWriteCreate},
        {"a write lease, the file opened for reading", F_WRLCK, hw::DosFile::ReadOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_file("LEASED.TXT", "as the server left it");
        fs::remove(at("LEASED.TXT.given"));
        harness::LeaseHolder holder(at("LEASED.TXT"), c.lease, 200);
        ASSERT_TRUE(holder.leased());
        hw::DosFile f;
        ASSERT_EQ(hw::DosFile::try_open("leased.txt", c.mode, f), 0);
        EXPECT_TRUE(holder.given_back()); // the open came back after the lease, not before
        char buf[64] = {};
        EXPECT_EQ(std::string(buf, f.read(buf, sizeof buf)), "as the server left it");
        std::string at_break;
        EXPECT_TRUE(holder.finish(at_break));
        EXPECT_EQ(at_break, "as the server left it");
    }
}

// A holder that never gives its lease back holds the open no longer than the kernel's
// lease-break time (here made short); a FIFO is still refused at once.
TEST_F(DosFiles, LeaseThatIsNeverGivenBackEndsTheWait) {
    struct ShortBreak : PinnedFiles {
        int64_t lease_wait_ms() override { return 300; }
    } files;
    use(files);
    make_file("HELD.TXT", "x");
    harness::LeaseHolder holder(at("HELD.TXT"), F_WRLCK, -1);
    ASSERT_TRUE(holder.leased());
    hw::DosFile f;
    EXPECT_EQ(hw::DosFile::try_open("HELD.TXT", hw::DosFile::ReadOnly, f), hw::err::DeviceIO);
    EXPECT_FALSE(f.is_open());
    std::string at_break;
    EXPECT_TRUE(holder.finish(at_break));

    ASSERT_EQ(mkfifo(at("FIFO").c_str(), 0666), 0);
    EXPECT_EQ(hw::DosFile::try_open("FIFO", hw::DosFile::ReadOnly, f), hw::err::PathFileAccess);
}

// The wait without an override: the kernel's own lease-break time, read here apart from the
// code, and a second more. Then an open under a lease that is never given back, in a child of
// its own: where the wait is short it ends in error 57 no sooner, else it is still waiting
// after two seconds (the child is stopped there), so a wait counted in the wrong unit shows.
TEST_F(DosFiles, TheRealLeaseWaitIsTheKernelsBreakTimeAndASecond) {
    long seconds = -1;
    std::ifstream("/proc/sys/fs/lease-break-time") >> seconds;
    if (seconds < 0) GTEST_SKIP() << "no /proc/sys/fs/lease-break-time here";
    hw::HostFileSystem real;
    const int64_t wait_ms = real.lease_wait_ms();
    EXPECT_EQ(wait_ms, int64_t(seconds) * 1000 + 1000);

    make_file("HELD.TXT", "x");
    harness::LeaseHolder holder(at("HELD.TXT"), F_WRLCK, -1);
    ASSERT_TRUE(holder.leased());
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const int64_t started = hw::host::monotonic_ms();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int r = real.open(at("HELD.TXT"), hw::FileSystem::Read);
        const char what = r == -EWOULDBLOCK ? 'W' : r >= 0 ? 'O' : 'E';
        [[maybe_unused]] ssize_t n = write(result[1], &what, 1);
        _exit(0);
    }
    close(result[1]);
    const int64_t look_ms = std::min<int64_t>(wait_ms + 2000, 2000);
    pollfd p{result[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(look_ms));
    const int64_t ended = hw::host::monotonic_ms() - started;
    char what = 0;
    if (ready == 1) {
        ASSERT_EQ(read(result[0], &what, 1), 1);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(result[0]);
    if (wait_ms + 1000 <= look_ms) {
        // Short enough to see the end: the kernel has taken the lease itself by then, or the
        // door gave up.
        ASSERT_EQ(ready, 1);
        EXPECT_TRUE(what == 'O' || what == 'W') << what;
        EXPECT_GE(ended, std::min<int64_t>(wait_ms, int64_t(seconds) * 1000) - 100);
    } else {
        EXPECT_EQ(ready, 0) << "the open ended after " << ended << " ms, not after " << wait_ms;
    }
}

// The file service's flush reaches the kernel: a pipe cannot be synced, and says so.
TEST(HostFileSystem, SyncAsksTheKernel) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(hw::HostFileSystem().sync(fds[1]), -EINVAL);
    close(fds[0]);
    close(fds[1]);
}

TEST(HostFileSystem, CurrentDirIsTheWorkingDirectory) {
    hw::HostFileSystem files;
    EXPECT_EQ(files.current_dir(), fs::current_path().string());
}

} // namespace
