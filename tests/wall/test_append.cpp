// The append of a mark to the wall: where writing begins, the cut after the new lines, a wall
// that cannot be opened, a disk that fills up half way, a wall shared through a link, and a
// wall that another node holds locked.
#include "support/harness.h"
#include "support/lease_holder.h"

#include "wall/append.h"

#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using harness::raised;

namespace fs = std::filesystem;
using harness::DoorDir;
using hw::scripted::ScriptedFiles;

const std::string Name = "JOHN Q PUBLIC";

// The door directory's files, installed as the machine's, and the wall in it.
class AppendTest : public ::testing::Test {
protected:
    void SetUp() override { use(files); }
    void TearDown() override { hw::install(hw::Machine{}); }
    void use(hw::FileSystem& f) { harness::install_files(f); }
    int append(const std::string& mark, const std::string& name = Name,
               const std::string& wall = "SKRIBO.ASC") {
        return raised([&] { wall::append_mark(wall, mark, name); });
    }

    DoorDir dir;
    ScriptedFiles files{dir.path()};
};

TEST_F(AppendTest, WallAfterTheAppendByteForByte) {
    const std::string seventy(70, 'W');
    const std::string pad127(127, 'p'), record128 = "META" + std::string(124, 'm');
    struct Case {
        const char* what;
        std::string before;
        std::string mark, name;
        std::string after;
    } cases[] = {
        {"an ordinary wall", "Top\r\n", "hi", Name, "Top\r\nhi\r\n-JOHN Q PUBLIC\r\n"},
        {"an empty wall", "", "hi", Name, "hi\r\n-JOHN Q PUBLIC\r\n"},
        {"a single Ctrl-Z at the end", "Top\r\n\x1a", "hi", Name,
         "Top\r\nhi\r\n-JOHN Q PUBLIC\r\n"},
        {"several Ctrl-Z: writing begins at the first, the rest is dropped",
         "Top\r\nB\x1a"
         "C\x1a\x1a"
         "D",
         "hi", Name, "Top\r\nBhi\r\n-JOHN Q PUBLIC\r\n"},
        {"Ctrl-Z padding and a metadata record after it are dropped",
         "Top\r\n\x1a\x1a\x1aMETA 1.0 by Ada, 1994\x1a", "hi", Name,
         "Top\r\nhi\r\n-JOHN Q PUBLIC\r\n"},
        {"the Ctrl-Z is the 128th byte from the end", "Top\r\n\x1a" + pad127, "hi", Name,
         "Top\r\nhi\r\n-JOHN Q PUBLIC\r\n"},
        {"the Ctrl-Z lies 129 bytes before the end: it stays", "Top\r\n\x1a" + record128, "hi",
         Name, "Top\r\n\x1a" + record128 + "hi\r\n-JOHN Q PUBLIC\r\n"},
        {"a last line without its line end", "Top", "hi", Name, "Tophi\r\n-JOHN Q PUBLIC\r\n"},
        {"an empty mark", "Top\r\n", "", Name, "Top\r\n\r\n-JOHN Q PUBLIC\r\n"},
        {"a mark of 70 characters", "Top\r\n", seventy, Name,
         "Top\r\n" + seventy + "\r\n-JOHN Q PUBLIC\r\n"},
        {"a name with blanks and commas", "Top\r\n", "hi", "Smith, John Q., Jr.",
         "Top\r\nhi\r\n-Smith, John Q., Jr.\r\n"},
        {"the new text shorter than the tail it lies over", "Top\r\n\x1a" + std::string(100, 'x'),
         "", "A", "Top\r\n\r\n-A\r\n"},
    };
    for (const Case& c : cases) {
        dir.write("SKRIBO.ASC", c.before);
        EXPECT_EQ(append(c.mark, c.name), 0) << c.what;
        EXPECT_EQ(dir.read("SKRIBO.ASC"), c.after) << c.what;
    }
}

TEST_F(AppendTest, MissingWallHoldsExactlyTheTwoNewLines) {
    ASSERT_FALSE(dir.exists("SKRIBO.ASC"));
    EXPECT_EQ(append("First!"), 0);
    EXPECT_EQ(dir.read("SKRIBO.ASC"), "First!\r\n-JOHN Q PUBLIC\r\n");
    EXPECT_EQ(append("Second"), 0);
    EXPECT_EQ(dir.read("SKRIBO.ASC"), "First!\r\n-JOHN Q PUBLIC\r\nSecond\r\n-JOHN Q PUBLIC\r\n");
}

TEST_F(AppendTest, WallNameIsFoundWithoutRegardToCase) {
    dir.write("skribo.asc", "Top\r\n");
    EXPECT_EQ(append("hi"), 0);
    EXPECT_EQ(dir.read("skribo.asc"), "Top\r\nhi\r\n-JOHN Q PUBLIC\r\n");
    EXPECT_FALSE(fs::exists(dir.path() + "/SKRIBO.ASC"));
}

TEST_F(AppendTest, WriteThatFailsHalfWayLeavesTheWallAsItWas) {
    struct Case {
        const char* what;
        int64_t bytes_before_failing;
        int fail_errno;
        int error;
    } cases[] = {
        {"disk full at once", 0, ENOSPC, hw::err::DiskFull},
        {"disk full after the mark's first bytes", 5, ENOSPC, hw::err::DiskFull},
        {"disk full inside the signature line", 30, ENOSPC, hw::err::DiskFull},
        {"an I/O error", 12, EIO, hw::err::DeviceIO},
    };
    const std::string wall = "Top\r\nOld mark\r\n-Ada Quill\r\n";
    for (const Case& c : cases) {
        dir.write("SKRIBO.ASC", wall);
        files.fail_writes_after = c.bytes_before_failing;
        files.fail_errno = c.fail_errno;
        EXPECT_EQ(append("A mark that does not fit on the disk"), c.error) << c.what;
        EXPECT_EQ(dir.read("SKRIBO.ASC"), wall) << c.what;
    }
}

TEST_F(AppendTest, FailedWriteOverACtrlZTailPutsTheTailBack) {
    // A full disk as it really is: bytes the wall already has can be written over, but it
    // grows by only `room` more bytes.
    ScriptedFiles disk{dir.path()};
    use(disk);
    const std::string wall = "Top\r\n\x1a\x1aMETA\x1a";
    for (int64_t room : {0, 3, 12}) {
        dir.write("SKRIBO.ASC", wall);
        disk.disk_space = room;
        EXPECT_EQ(append("A mark longer than the tail"), hw::err::DiskFull) << room;
        EXPECT_EQ(dir.read("SKRIBO.ASC"), wall) << room;
    }
}

// The power goes at some moment of the append, or right after it returned: the wall holds
// the mark when the append had returned, and the old marks whenever the power went.
TEST_F(AppendTest, MarkIsOnTheDiskWhenTheAppendReturns) {
    struct PowerCut {};
    const std::string wall = "Top\r\nOld mark\r\n-Ada Quill\r\n";
    const std::string stored = wall + "hi\r\n-JOHN Q PUBLIC\r\n";
    const struct {
        const char* what;
        const char* cut_after; // the operation after which the power goes; none: after the end
        std::string after;
    } cases[] = {
        {"the power goes after the append returned", nullptr, stored},
        {"the power goes after the write", "write", wall},
        {"the power goes after the cut behind the new lines", "truncate", wall},
        {"the power goes after the sync", "sync", stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("SKRIBO.ASC", wall);
        ScriptedFiles disk{dir.path()};
        disk.power_cuts = true;
        disk.after = [&](const std::string& op, const std::string&) {
            if (c.cut_after != nullptr && op == c.cut_after) throw PowerCut{};
        };
        use(disk);
        bool cut = false;
        try {
            append("hi");
        } catch (const PowerCut&) {
            cut = true;
        }
        EXPECT_EQ(cut, c.cut_after != nullptr);
        disk.power_cut();
        EXPECT_EQ(dir.read("SKRIBO.ASC"), c.after);
    }
}

TEST_F(AppendTest, SyncThatFailsLeavesTheWallAsItWas) {
    struct FailingSync : ScriptedFiles {
        using ScriptedFiles::ScriptedFiles;
        int sync(int) override { return -EIO; }
    } disk{dir.path()};
    use(disk);
    const std::string wall = "Top\r\n\x1a\x1aMETA";
    dir.write("SKRIBO.ASC", wall);
    EXPECT_EQ(append("hi"), hw::err::DeviceIO);
    EXPECT_EQ(dir.read("SKRIBO.ASC"), wall);
}

TEST_F(AppendTest, WallThatCannotBeOpenedIsLeftUntouched) {
    // A share the node may only read.
    struct ReadOnlyShare : ScriptedFiles {
        using ScriptedFiles::ScriptedFiles;
        int open(const std::string& path, int flags) override {
            if (flags & Write) return -EACCES;
            return ScriptedFiles::open(path, flags);
        }
    } read_only{dir.path()};

    dir.write("SKRIBO.ASC", "Top\r\n\x1a");
    use(read_only);
    EXPECT_EQ(append("hi"), hw::err::PermissionDenied);
    EXPECT_EQ(dir.read("SKRIBO.ASC"), "Top\r\n\x1a");

    use(files);
    dir.remove("SKRIBO.ASC");
    fs::create_directory(dir.path() + "/SKRIBO.ASC");
    EXPECT_EQ(append("hi"), hw::err::PathFileAccess);
    EXPECT_TRUE(fs::is_directory(dir.path() + "/SKRIBO.ASC"));
    EXPECT_TRUE(fs::is_empty(dir.path() + "/SKRIBO.ASC"));

    EXPECT_EQ(append("hi", Name, "WALLS\\SKRIBO.ASC"), hw::err::PathNotFound);
    EXPECT_FALSE(dir.exists("WALLS"));
}

// A file server shares the wall and holds a read lease on it for a client that reads it: the
// door's append waits until the server gives the lease back, and then stores the mark.
TEST_F(AppendTest, MarkIsStoredOnceALeaseHolderGivesTheWallBack) {
    const std::string wall = "Top\r\nOld mark\r\n-Ada Quill\r\n";
    dir.write("SKRIBO.ASC", wall);
    harness::LeaseHolder server(dir.path() + "/SKRIBO.ASC", F_RDLCK, 300);
    ASSERT_TRUE(server.leased());
    EXPECT_EQ(append("through the lease"), 0);
    EXPECT_TRUE(server.given_back());
    std::string at_break;
    EXPECT_TRUE(server.finish(at_break));
    EXPECT_EQ(at_break, wall); // nothing was written while the server held the wall
    EXPECT_EQ(dir.read("SKRIBO.ASC"), wall + "through the lease\r\n-JOHN Q PUBLIC\r\n");
}

// Two nodes: each has its own door directory, with SKRIBO.ASC a link to the one shared wall.
class LinkedWall : public AppendTest {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() + "/shared");
        for (const char* node : {"node1", "node2"}) {
            fs::create_directories(dir.path() + "/" + node);
            fs::create_symlink("../shared/SKRIBO.ASC", dir.path() + "/" + node + "/SKRIBO.ASC");
        }
        use(node1);
    }
    ScriptedFiles node1{dir.path() + "/node1"}, node2{dir.path() + "/node2"};
};

TEST_F(LinkedWall, AppendsGoToTheSharedWallAndTheLinksStay) {
    // The first mark creates the shared wall through the dangling link.
    EXPECT_EQ(append("from node 1", "Ada"), 0);
    use(node2);
    dir.write("shared/SKRIBO.ASC", dir.read("shared/SKRIBO.ASC") + "\x1a");
    EXPECT_EQ(append("from node 2", "Rex"), 0);
    EXPECT_EQ(dir.read("shared/SKRIBO.ASC"), "from node 1\r\n-Ada\r\nfrom node 2\r\n-Rex\r\n");
    for (const char* node : {"node1", "node2"})
        EXPECT_TRUE(fs::is_symlink(dir.path() + "/" + node + "/SKRIBO.ASC")) << node;
}

TEST_F(LinkedWall, AppendWaitsWhileAnotherNodeHoldsTheWall) {
    dir.write("shared/SKRIBO.ASC", "Top\r\n");
    // Node 2 holds the lock, taken through its own link; node 1 appends meanwhile.
    use(node2);
    hw::DosFile held("SKRIBO.ASC", hw::DosFile::ReadWrite);
    held.lock();
    use(node1);
    std::atomic<bool> done{false};
    int error = -1;
    std::thread node([&] {
        error = append("waited");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    EXPECT_EQ(dir.read("shared/SKRIBO.ASC"), "Top\r\n");
    held.close();
    node.join();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(dir.read("shared/SKRIBO.ASC"), "Top\r\nwaited\r\n-JOHN Q PUBLIC\r\n");
}

} // namespace
