// SCROLL before the append: the door runs it through the command interpreter and shows what
// it writes to the sysop alone; and the sample SCROLL, which keeps the wall to its newest
// marks below its header.
#include "support/harness.h"
#include "wall/stopping_disk.h"

#include "tools/scroll/wall_trim.h"
#include "wall/append.h"
#include "wall/scroll.h"

#include "scrawlix/initdoor.h"
#include "scrawlix/session.h"
#include "scrawlix/telvine.h"

#include "hw/host/host_files.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using harness::DoorDir;
using harness::DoorRun;
using harness::Outcome;
using hw::scripted::ScriptedFiles;
using Output = std::function<void(const char*, size_t)>;

// A caller on COM1; after start-up the door runs SCROLL, whose run is `scroll`, then says
// "Appending." as the main flow goes on. LocalMode as it was after SCROLL is in `local_mode`.
struct ScrollRun {
    DoorRun door;
    Int local_mode = -1;
    size_t sent_before = 0;

    Outcome run(std::function<hw::Shell::Result(const std::string&, const Output&)> scroll) {
        door.remote(1);
        door.machine.shell.action = std::move(scroll);
        return door.run([this] {
            READCNF("DOOR.CNF");
            INITDOOR();
            sent_before = door.machine.line.sent.size();
            wall::run_scroll();
            local_mode = Session.LocalMode;
            DISPLAY("Appending.", 0, 1);
        });
    }
};

// The first row from the top that begins with `text`; 0 when none does.
int row_of(const Outcome& out, const std::string& text) {
    for (int r = 1; r <= 23; ++r)
        if (out.row(r).rfind(text, 0) == 0) return r;
    return 0;
}

TEST(DoorRunsScroll, OutputIsShownToTheSysopAloneAndTheFlowGoesOn) {
    struct Case {
        const char* what;
        std::string output;
        int status;
    } cases[] = {
        {"SCROLL trims the wall", "SCROLL: 3 old mark(s) taken off SKRIBO.ASC\n", 0},
        {"SCROLL is missing", "sh: 1: SCROLL: not found\n", 127},
        {"SCROLL fails", "SCROLL: SKRIBO.ASC left as it is: error 70\n", 1},
    };
    for (const Case& c : cases) {
        ScrollRun s;
        const Outcome out = s.run([&](const std::string&, const Output& output) {
            output(c.output.data(), c.output.size());
            return hw::Shell::Result{0, c.status};
        });
        EXPECT_EQ(out.how, hw::Ending::Leave) << c.what << "\n" << out.text();
        EXPECT_EQ(s.door.machine.shell.tails, std::vector<std::string>{"/C SCROLL"}) << c.what;
        const std::string line = c.output.substr(0, c.output.size() - 1);
        const int shown = row_of(out, line);
        EXPECT_GT(shown, 0) << c.what << "\n" << out.text();
        EXPECT_EQ(row_of(out, "Appending."), shown + 1) << c.what << "\n" << out.text();
        const std::string sent = out.sent.substr(s.sent_before);
        EXPECT_EQ(sent.find(line.substr(0, 12)), std::string::npos) << c.what;
        EXPECT_NE(sent.find("Appending."), std::string::npos) << c.what;
        EXPECT_EQ(s.local_mode, 0) << c.what;
    }
}

TEST(DoorRunsScroll, HostLineEndsStartTheirLineAtTheLeftEdge) {
    ScrollRun s;
    // CR LF split across two pieces of output, and lone LFs as host programs write them.
    const Outcome out = s.run([](const std::string&, const Output& output) {
        for (const char* piece : {"one\n", "two\r", "\nthree\n"}) output(piece, strlen(piece));
        return hw::Shell::Result{};
    });
    const int one = row_of(out, "one");
    ASSERT_GT(one, 0) << out.text();
    EXPECT_EQ(out.row(one + 1), "two") << out.text();
    EXPECT_EQ(out.row(one + 2), "three") << out.text();
    EXPECT_EQ(out.row(one + 3), "Appending.") << out.text();
}

TEST(DoorRunsScroll, InterpreterThatCannotStartIsTheErrorExit) {
    for (int error : {hw::err::IllegalFunctionCall, hw::err::OutOfMemory}) {
        ScrollRun s;
        const Outcome out = s.run([error](const std::string&, const Output&) {
            return hw::Shell::Result{error, 0};
        });
        EXPECT_EQ(out.how, hw::Ending::ErrorExit) << error;
        EXPECT_EQ(out.error_number, error);
        EXPECT_EQ(row_of(out, "Appending."), 0) << out.text();
    }
}

// ---- The sample SCROLL

std::string marks(int from, int to) {
    std::string s;
    for (int n = from; n <= to; ++n)
        s += "mark " + std::to_string(n) + "\r\n-Caller " + std::to_string(n) + "\r\n";
    return s;
}

// The names in the door directory besides the wall and its archive: what a rewrite left behind.
std::vector<std::string> leftovers(const DoorDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name != "SKRIBO.ASC" && name != "SKRIBO.OLD") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SampleScroll : public ::testing::Test {
protected:
    void SetUp() override { use(files); }
    void TearDown() override { hw::install(hw::Machine{}); }
    void use(hw::FileSystem& f) { harness::install_files(f); }
    DoorDir dir;
    ScriptedFiles files{dir.path()};
};

TEST_F(SampleScroll, KeepsTheNewestMarksBelowTheHeader) {
    const std::string header = "\x1b[0;1;36m THE WALL\r\n\r\n";
    using scroll::Trim;
    struct Case {
        const char* what;
        std::string before;
        int64_t keep;
        std::string after;
        Trim what_happened;
        int64_t marks, dropped;
        std::string archived; // what SKRIBO.OLD holds afterwards; empty: it is not made
    } cases[] = {
        {"three marks, two kept", header + marks(1, 3), 2, header + marks(2, 3), Trim::Trimmed, 3,
         1, marks(1, 1)},
        {"no more marks than are kept", header + marks(1, 2), 2, header + marks(1, 2),
         Trim::WithinBound, 2, 0, ""},
        {"marks only, no header", marks(1, 5), 1, marks(5, 5), Trim::Trimmed, 5, 4, marks(1, 4)},
        {"a footer above later marks stays with the header",
         header + marks(1, 2) + "-- the end --\r\nFooter\r\n" + marks(3, 6), 2,
         header + marks(1, 2) + "-- the end --\r\nFooter\r\n" + marks(5, 6), Trim::Trimmed, 4, 2,
         marks(3, 4)},
        {"a rule of dashes under the title is no signature",
         "Title\r\n----------\r\n" + marks(1, 3), 1, "Title\r\n----------\r\n" + marks(3, 3),
         Trim::Trimmed, 3, 2, marks(1, 2)},
        {"a mark that begins with a dash, an empty mark, a caller without a name",
         header + "-)\r\n-Bob\r\n" + "\r\n-\r\n" + marks(1, 1), 2,
         header + "\r\n-\r\n" + marks(1, 1), Trim::Trimmed, 3, 1, "-)\r\n-Bob\r\n"},
        {"what follows the end-of-file mark stays", header + marks(1, 3) + "\x1a\x1aMETA", 1,
         header + marks(3, 3) + "\x1a\x1aMETA", Trim::Trimmed, 3, 2, marks(1, 2)},
        {"host line ends: the line that holds them is header", "Top\nmore\n" + marks(1, 3), 1,
         "Top\nmore\n" + marks(1, 1) + marks(3, 3), Trim::Trimmed, 2, 1, marks(2, 2)},
        {"a last line without a line end: left alone", header + marks(1, 3) + "half", 1,
         header + marks(1, 3) + "half", Trim::Unparsed, 0, 0, ""},
        {"an empty wall", "", 1, "", Trim::WithinBound, 0, 0, ""},
        {"a header and no marks", header, 1, header, Trim::WithinBound, 0, 0, ""},
    };
    for (const Case& c : cases) {
        dir.remove("SKRIBO.OLD");
        dir.write("SKRIBO.ASC", c.before);
        const scroll::TrimResult r = scroll::trim_wall("SKRIBO.ASC", c.keep);
        EXPECT_EQ(r.what, c.what_happened) << c.what;
        EXPECT_EQ(r.marks, c.marks) << c.what;
        EXPECT_EQ(r.dropped, c.dropped) << c.what;
        EXPECT_EQ(dir.read("SKRIBO.ASC"), c.after) << c.what;
        EXPECT_EQ(dir.exists("SKRIBO.OLD"), !c.archived.empty()) << c.what;
        EXPECT_EQ(dir.read("SKRIBO.OLD"), c.archived) << c.what;
    }
}

TEST_F(SampleScroll, LargeWallsAreReadAcrossManyBlocks) {
    // A header of 200 kB in lines of 100 bytes, then one line of 150 kB, then 1000 marks.
    std::string header;
    for (int n = 0; n < 2000; ++n) header += std::string(98, 'h') + "\r\n";
    header += std::string(150000, 'L') + "\r\n";
    dir.write("SKRIBO.ASC", header + marks(1, 1000));
    const scroll::TrimResult r = scroll::trim_wall("SKRIBO.ASC", 20);
    EXPECT_EQ(r.what, scroll::Trim::Trimmed);
    EXPECT_EQ(r.marks, 1000);
    EXPECT_TRUE(dir.read("SKRIBO.ASC") == header + marks(981, 1000));
    EXPECT_TRUE(dir.read("SKRIBO.OLD") == marks(1, 980));
}

TEST_F(SampleScroll, MissingWallIsNotCreated) {
    EXPECT_EQ(scroll::trim_wall("SKRIBO.ASC", 20).what, scroll::Trim::NoWall);
    EXPECT_FALSE(dir.exists("SKRIBO.ASC"));
}

TEST_F(SampleScroll, FailedRewriteLeavesTheWallAndTheArchiveAsTheyWere) {
    // The new wall's first write stops after 10 bytes, the next one fails with an I/O error.
    struct FlakyDisk : ScriptedFiles {
        using ScriptedFiles::ScriptedFiles;
        int writes = 0;
        int64_t write(int fd, const void* buf, size_t n) override {
            if (path_of(fd).ends_with(".SKRIBO.ASC.new") && ++writes <= 2)
                return writes == 1 ? HostFileSystem::write(fd, buf, std::min<size_t>(n, 10)) : -EIO;
            return HostFileSystem::write(fd, buf, n);
        }
    } disk{dir.path()};
    use(disk);
    const std::string wall = "Top\r\n" + marks(1, 5);
    dir.write("SKRIBO.ASC", wall);
    dir.write("SKRIBO.OLD", marks(0, 0));
    EXPECT_EQ(harness::raised([] { scroll::trim_wall("SKRIBO.ASC", 2); }), hw::err::DeviceIO);
    EXPECT_EQ(disk.writes, 2);
    EXPECT_EQ(dir.read("SKRIBO.ASC"), wall);
    EXPECT_EQ(dir.read("SKRIBO.OLD"), marks(0, 0));
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

TEST_F(SampleScroll, ArchiveGrowsAtItsEndWithWholeLines) {
    const struct {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"an archive of earlier marks", marks(1, 2), marks(1, 2) + marks(3, 4)},
        {"an empty archive", "", marks(3, 4)},
        {"a last line without its line end gets one", "notes", "notes\r\n" + marks(3, 4)},
        {"a Ctrl-Z tail stays where it is", "old\r\n\x1a", "old\r\n\x1a\r\n" + marks(3, 4)},
    };
    for (const auto& c : cases) {
        dir.write("skribo.old", c.before);
        dir.write("SKRIBO.ASC", "Top\r\n" + marks(3, 6));
        EXPECT_EQ(scroll::trim_wall("SKRIBO.ASC", 2).what, scroll::Trim::Trimmed) << c.what;
        EXPECT_EQ(dir.read("skribo.old"), c.after) << c.what; // found whatever its case
        EXPECT_FALSE(fs::exists(dir.path() + "/SKRIBO.OLD")) << c.what;
        EXPECT_EQ(dir.read("SKRIBO.ASC"), "Top\r\n" + marks(5, 6)) << c.what;
    }
}

TEST_F(SampleScroll, ArchiveThatCannotBeWrittenLeavesTheWallAsItWas) {
    struct FailingSync : ScriptedFiles {
        using ScriptedFiles::ScriptedFiles;
        int sync(int fd) override {
            return path_of(fd).ends_with("SKRIBO.OLD") ? -EIO : ScriptedFiles::sync(fd);
        }
    } failing_sync{dir.path()};
    const std::string wall = "Top\r\n" + marks(3, 6);
    const struct {
        const char* what;
        int64_t fail_writes_after; // -1: writes do not fail
        bool archive_is_a_directory, archive_sync_fails;
        int error;
    } cases[] = {
        {"the disk is full at once", 0, false, false, hw::err::DiskFull},
        {"the disk fills up inside the first mark", 5, false, false, hw::err::DiskFull},
        {"the archive cannot be flushed", -1, false, true, hw::err::DeviceIO},
        {"a directory stands where the archive would be", -1, true, false, hw::err::PathFileAccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.remove("SKRIBO.OLD");
        if (c.archive_is_a_directory)
            fs::create_directory(dir.path() + "/SKRIBO.OLD");
        else
            dir.write("SKRIBO.OLD", marks(1, 2));
        dir.write("SKRIBO.ASC", wall);
        files.fail_writes_after = c.fail_writes_after;
        use(c.archive_sync_fails ? static_cast<hw::FileSystem&>(failing_sync) : files);
        EXPECT_EQ(harness::raised([] { scroll::trim_wall("SKRIBO.ASC", 2); }), c.error);
        EXPECT_EQ(dir.read("SKRIBO.ASC"), wall);
        if (!c.archive_is_a_directory) {
            EXPECT_EQ(dir.read("SKRIBO.OLD"), marks(1, 2));
        }
    }
}

// A trim stopped at every step it takes, by a kill (the files stay as the process left them)
// or by a power cut (the files as they were last on the disk); then a caller adds a mark, and
// the trim is run again, itself stopped at each of its steps, and once more to its end. At every
// moment the wall is whole marks, either as it was or as trimmed; and in the end the archive
// and the wall together hold every mark exactly once, in order.
TEST_F(SampleScroll, EveryMarkIsInTheWallOrTheArchiveExactlyOnceAfterAStopAtAnyMoment) {
    const std::string header = "Top\r\n";
    const std::string wall = header + marks(1, 5), trimmed = header + marks(4, 5);
    // Killed, a power cut, a power cut that kept the directory's removals but not its renames.
    for (const int cut : {0, 1, 2}) {
        const bool power_cut = cut > 0;
        int64_t first_steps = 0;
        for (int64_t first = 1;; ++first) {
            SCOPED_TRACE((cut == 2    ? "power cut keeping removals at step "
                          : power_cut ? "power cut at step "
                                      : "killed at step ") +
                         std::to_string(first));
            // Stopped at `first`, then the second run stopped at `second` (0: not stopped).
            bool first_done = false;
            for (int64_t second = 0;; ++second) {
                SCOPED_TRACE("the next run stopped at step " + std::to_string(second));
                for (const auto& name : leftovers(dir)) dir.remove(name);
                dir.remove("SKRIBO.OLD");
                dir.write("SKRIBO.OLD", marks(0, 0));
                dir.write("SKRIBO.ASC", wall);
                auto stopped_run = [&](int64_t at) {
                    harness::StoppingDisk disk{dir.path(), at};
                    disk.power_cuts = power_cut;
                    disk.cut_keeps_removals = cut == 2;
                    use(disk);
                    bool stopped = false;
                    try {
                        scroll::trim_wall("SKRIBO.ASC", 2);
                    } catch (const harness::StoppingDisk::Stopped&) {
                        stopped = true;
                    }
                    if (stopped && power_cut) disk.power_cut();
                    use(files);
                    return std::make_pair(stopped, disk.steps);
                };
                const auto [stopped, steps] = stopped_run(first);
                if (!stopped) {
                    first_done = true;
                    first_steps = steps;
                    break;
                }
                const std::string now = dir.read("SKRIBO.ASC");
                ASSERT_TRUE(now == wall || now == trimmed) << now;
                wall::append_mark("SKRIBO.ASC", "mark 6", "Caller 6");
                bool again_stopped = true;
                if (second > 0) {
                    again_stopped = stopped_run(second).first;
                    const std::string after = dir.read("SKRIBO.ASC");
                    EXPECT_TRUE(after == now + marks(6, 6) || after == header + marks(5, 6))
                        << after;
                }
                if (again_stopped) scroll::trim_wall("SKRIBO.ASC", 2);
                EXPECT_EQ(dir.read("SKRIBO.ASC"), header + marks(5, 6));
                EXPECT_EQ(dir.read("SKRIBO.OLD"), marks(0, 4));
                EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
                if (!again_stopped || testing::Test::HasFatalFailure()) break;
            }
            if (first_done) break;
        }
        // The new wall, the journal, the archive, the rename and the leftovers: every step
        // was tried.
        EXPECT_GE(first_steps, 10);
        EXPECT_EQ(dir.read("SKRIBO.ASC"), trimmed);
        EXPECT_EQ(dir.read("SKRIBO.OLD"), marks(0, 3));
    }
}

// A wall that the door appends to and SCROLL trims, again and again: the archive and the wall
// together hold every mark once, in the order the callers made them.
TEST_F(SampleScroll, ArchiveAndWallTogetherHoldEveryMarkOnceInOrder) {
    const std::string header = "\x1b[0;1;36m THE WALL\r\n";
    dir.write("SKRIBO.ASC", header);
    int trims = 0;
    for (int n = 1; n <= 200; ++n) {
        // SCROLL keeps between 3 and 9 marks, changed from run to run as a sysop might.
        if (scroll::trim_wall("SKRIBO.ASC", 3 + n % 7).what == scroll::Trim::Trimmed) ++trims;
        wall::append_mark("SKRIBO.ASC", "mark " + std::to_string(n), "Caller " + std::to_string(n));
    }
    EXPECT_GT(trims, 20);
    const std::string all = header + marks(1, 200);
    const std::string wall = dir.read("SKRIBO.ASC");
    const std::string archive = dir.read("SKRIBO.OLD");
    ASSERT_EQ(wall.substr(0, header.size()), header);
    EXPECT_TRUE(header + archive + wall.substr(header.size()) == all);
}

// The nodes of one BBS share one wall through links in their door directories: the archive
// lies beside the shared wall, not beside the link, so it holds the marks of every node.
TEST_F(SampleScroll, ArchiveOfALinkedWallLiesBesideTheSharedWall) {
    fs::create_directories(dir.path() + "/shared");
    dir.write("shared/SKRIBO.ASC", "Top\r\n" + marks(1, 4));
    for (const char* node : {"node1", "node2"}) {
        fs::create_directories(dir.path() + "/" + node);
        fs::create_symlink("../shared/SKRIBO.ASC", dir.path() + "/" + node + "/SKRIBO.ASC");
    }
    ScriptedFiles node1{dir.path() + "/node1"}, node2{dir.path() + "/node2"};
    use(node1);
    const scroll::TrimResult r = scroll::trim_wall("SKRIBO.ASC", 3);
    EXPECT_EQ(r.dropped, 1);
    EXPECT_TRUE(fs::equivalent(r.archive, dir.path() + "/shared/SKRIBO.OLD"));
    use(node2);
    dir.write("shared/SKRIBO.ASC", dir.read("shared/SKRIBO.ASC") + marks(5, 5));
    EXPECT_EQ(scroll::trim_wall("SKRIBO.ASC", 3).dropped, 1);
    EXPECT_EQ(dir.read("shared/SKRIBO.OLD"), marks(1, 2));
    EXPECT_EQ(dir.read("shared/SKRIBO.ASC"), "Top\r\n" + marks(3, 5));
    for (const char* node : {"node1", "node2"}) {
        EXPECT_FALSE(dir.exists(std::string(node) + "/SKRIBO.OLD")) << node;
        EXPECT_TRUE(fs::is_symlink(dir.path() + "/" + node + "/SKRIBO.ASC")) << node;
    }
}

TEST_F(SampleScroll, WaitsWhileTheDoorAppends) {
    dir.write("SKRIBO.ASC", marks(1, 3));
    hw::DosFile held("SKRIBO.ASC", hw::DosFile::ReadWrite);
    held.lock();
    std::atomic<bool> done{false};
    std::thread scroll([&] {
        scroll::trim_wall("SKRIBO.ASC", 1);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    // What the door appends while it holds the lock is there when SCROLL reads the wall.
    held.seek(held.length());
    const std::string appended = marks(4, 4);
    held.write(appended.data(), appended.size());
    held.close();
    scroll.join();
    EXPECT_EQ(dir.read("SKRIBO.ASC"), marks(4, 4));
}

// A door that began to wait for the wall's lock while SCROLL held it stores its mark on the wall
// SCROLL put in place, never on the file that the rename took off the name.
TEST_F(SampleScroll, DoorThatWaitedForTheLockAppendsToTheNewWall) {
    dir.write("SKRIBO.ASC", "Top\r\n" + marks(1, 5));
    pid_t door = -1;
    files.after = [&](const std::string& op, const std::string& path) {
        if (door >= 0 || op != "sync" || !path.ends_with(".SKRIBO.ASC.new")) return;
        door = ::fork();
        if (door == 0) {
            // The door is a process of its own: none of SCROLL's open files (and the locks
            // that go with them) are its.
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            hw::HostFileSystem host;
            hw::Machine m;
            m.files = &host;
            hw::install(m);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(3);
            const int e =
                harness::raised([] { wall::append_mark("SKRIBO.ASC", "mark 6", "Caller 6"); });
            ::_exit(e);
        }
        // Long enough for the door to open the wall and wait for its lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    EXPECT_EQ(scroll::trim_wall("SKRIBO.ASC", 2).what, scroll::Trim::Trimmed);
    files.after = nullptr;
    ASSERT_GT(door, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(door, &status, 0), door);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(dir.read("SKRIBO.ASC"), "Top\r\n" + marks(4, 6));
    EXPECT_EQ(dir.read("SKRIBO.OLD"), marks(1, 3));
}

// The trimmed wall is a new file: it keeps the old one's permission bits, and where the wall
// is a symbolic link, the link stays and names the trimmed wall.
TEST_F(SampleScroll, TrimmedWallKeepsItsModeAndItsLink) {
    fs::create_directories(dir.path() + "/shared");
    dir.write("shared/SKRIBO.ASC", "Top\r\n" + marks(1, 4));
    fs::permissions(dir.path() + "/shared/SKRIBO.ASC", fs::perms(0640));
    fs::create_symlink("shared/SKRIBO.ASC", dir.path() + "/SKRIBO.ASC");
    EXPECT_EQ(scroll::trim_wall("SKRIBO.ASC", 1).dropped, 3);
    EXPECT_TRUE(fs::is_symlink(dir.path() + "/SKRIBO.ASC"));
    EXPECT_EQ(dir.read("SKRIBO.ASC"), "Top\r\n" + marks(4, 4));
    EXPECT_EQ(fs::status(dir.path() + "/shared/SKRIBO.ASC").permissions(), fs::perms(0640));
    EXPECT_EQ(dir.read("shared/SKRIBO.OLD"), marks(1, 3));
    std::vector<std::string> shared;
    for (const auto& e : fs::directory_iterator(dir.path() + "/shared"))
        shared.push_back(e.path().filename().string());
    std::sort(shared.begin(), shared.end());
    EXPECT_EQ(shared, (std::vector<std::string>{"SKRIBO.ASC", "SKRIBO.OLD"}));
}

} // namespace
