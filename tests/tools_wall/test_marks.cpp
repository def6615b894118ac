// scrawlix-wall's marks in-process: how they are shown, removed into SKRIBO.DEL and put back,
// and what a stop at any moment of a removal or a restoral leaves.
#include "support/harness.h"
#include "wall/stopping_disk.h"

#include "tools/wall/marks_edit.h"
#include "tools/wall/marks_removed.h"
#include "tools/wall/marks_text.h"
#include "wall/append.h"

#include "scrawlix/machine/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

namespace {

namespace fs = std::filesystem;
using harness::DoorDir;
using hw::scripted::ScriptedFiles;

std::string mark(int n) {
    return "mark " + std::to_string(n) + "\r\n-Caller " + std::to_string(n) + "\r\n";
}
std::string marks(const std::vector<int>& numbers) {
    std::string s;
    for (const int n : numbers) s += mark(n);
    return s;
}
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int n = from; n <= to; ++n) v.push_back(n);
    return v;
}
const std::string Head = "\x1b[1;36m THE WALL\r\n\r\n";

std::set<size_t> numbers(std::initializer_list<size_t> ns) {
    std::set<size_t> s;
    for (const size_t n : ns) s.insert(n - 1);
    return s;
}

class Marks : public ::testing::Test {
protected:
    void SetUp() override { use(files); }
    void TearDown() override { hw::install(hw::Machine{}); }
    void use(hw::FileSystem& f) { harness::install_files(f); }
    // The numbers of the marks "mark N" in a wall or in SKRIBO.DEL, in the order they stand;
    // any line that is neither a mark of these nor a record's head fails the test.
    std::vector<int> found(const std::string& name, bool head) const {
        std::string bytes = dir.read(name);
        if (head) {
            EXPECT_EQ(bytes.substr(0, Head.size()), Head);
            bytes.erase(0, Head.size());
        }
        std::vector<int> ns;
        size_t at = 0;
        while (at < bytes.size()) {
            if (bytes[at] == ';') {
                at = bytes.find("\r\n", at) + 2;
                continue;
            }
            int n = -1;
            if (std::sscanf(bytes.c_str() + at, "mark %d", &n) != 1 ||
                bytes.compare(at, mark(n).size(), mark(n)) != 0) {
                ADD_FAILURE() << name << " is torn at " << at << ": " << bytes.substr(at, 40);
                break;
            }
            ns.push_back(n);
            at += mark(n).size();
        }
        return ns;
    }
    DoorDir dir;
    ScriptedFiles files{dir.path()};
};

TEST(MarksShown, ControlBytesAreVisibleAndGlyphsAreUtf8) {
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"plain text", "plain text"},
        {"\x1b[2J\x1b]0;title\x07", "^[[2J^[]0;title^G"},
        {std::string("nul\0del\x7f", 8), "nul^@del^?"},
        {"\x9b\x9d caf\x82 \xdb\xb0\xb1", "¢¥ café █░▒"},
        {"\r\n\t", "^M^J^I"},
    };
    for (const auto& c : cases) EXPECT_EQ(wall_tool::shown(c.bytes), c.shown) << c.shown;
}

TEST_F(Marks, ListedMarksAreTheRunAfterTheHead) {
    dir.write("SKRIBO.ASC", Head + marks(range(1, 3)));
    const std::vector<scroll::Mark> m = wall_tool::wall_marks("SKRIBO.ASC");
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].text, "mark 1");
    EXPECT_EQ(m[2].signer, "Caller 3");
    dir.write("SKRIBO.ASC", Head + marks(range(1, 3)) + "half");
    EXPECT_THROW(wall_tool::wall_marks("SKRIBO.ASC"), wall_tool::Refused);
}

TEST_F(Marks, RemovedMarksGoToTheFileBesideTheWallWithTheirRecord) {
    fs::create_directories(dir.path() + "/shared");
    dir.write("shared/SKRIBO.ASC", Head + marks(range(1, 4)));
    fs::create_symlink("shared/SKRIBO.ASC", dir.path() + "/SKRIBO.ASC");
    const wall_tool::Removal r = wall_tool::remove_marks(
        "SKRIBO.ASC",
        [](auto&) {
            return numbers({2, 4});
        },
        0, 1000);
    ASSERT_EQ(r.removed.size(), 2u);
    EXPECT_EQ(r.removed[1].first, 4);
    EXPECT_TRUE(fs::equivalent(r.kept_in, dir.path() + "/shared/SKRIBO.DEL"));
    EXPECT_TRUE(fs::is_symlink(dir.path() + "/SKRIBO.ASC"));
    EXPECT_EQ(dir.read("SKRIBO.ASC"), Head + marks({1, 3}));
    const std::string del = dir.read("shared/SKRIBO.DEL");
    EXPECT_EQ(del.substr(0, 45), "; removed 1970-01-01 00:00:00 UTC by uid 1000");
    EXPECT_EQ(found("shared/SKRIBO.DEL", false), (std::vector<int>{2, 4}));
    // Nothing chosen: nothing changes, and no SKRIBO.DEL is made for it.
    dir.remove("shared/SKRIBO.DEL");
    EXPECT_TRUE(wall_tool::remove_marks(
                    "SKRIBO.ASC", [](auto&) { return std::set<size_t>{}; }, 0, 0)
                    .removed.empty());
    EXPECT_FALSE(dir.exists("shared/SKRIBO.DEL"));
}

// Marks removed a few at a time and put back in any order come back where they were, and
// SKRIBO.DEL is left without a record.
TEST_F(Marks, RemovedAndRestoredInAnyOrderTheWallIsAsItWas) {
    std::mt19937 random(15);
    const std::string wall = Head + marks(range(1, 9));
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        dir.remove("SKRIBO.DEL");
        dir.write("SKRIBO.ASC", wall);
        int removed = 0;
        while (removed < 6) {
            const size_t left = 9 - size_t(removed);
            std::set<size_t> pick;
            const size_t count = std::min<size_t>(1 + random() % 2, size_t(6 - removed));
            while (pick.size() < count) pick.insert(random() % left);
            removed += int(pick.size());
            wall_tool::remove_marks(
                "SKRIBO.ASC", [&](auto&) { return pick; }, 0, 0);
        }
        ASSERT_EQ(found("SKRIBO.ASC", true).size(), 3u);
        for (int left = removed; left > 0; --left)
            wall_tool::restore_removed("SKRIBO.ASC", int64_t(1 + random() % size_t(left)));
        EXPECT_EQ(dir.read("SKRIBO.ASC"), wall);
        EXPECT_EQ(dir.read("SKRIBO.DEL"), "");
    }
}

TEST_F(Marks, RestoredMarkWhoseNeighboursLeftForTheArchiveGoesFirst) {
    dir.write("SKRIBO.ASC", Head + marks(range(1, 3)));
    wall_tool::remove_marks(
        "SKRIBO.ASC", [](auto&) { return numbers({2}); }, 0, 0);
    // SCROLL moved marks 1 and 3 to the archive; two callers came since.
    dir.write("SKRIBO.ASC", Head + marks({4, 5}));
    EXPECT_EQ(wall_tool::restore_removed("SKRIBO.ASC", 1).number, 1);
    EXPECT_EQ(dir.read("SKRIBO.ASC"), Head + marks({2, 4, 5}));
    EXPECT_THROW(wall_tool::restore_removed("SKRIBO.ASC", 1), wall_tool::Refused);
}

// A removal, or a restoral, stopped by a kill or a power cut at each of its steps; a caller
// then adds a mark, and the next rewrite (which removes nothing) settles what was cut short:
// the wall is whole marks at every moment, and every mark is on it or in SKRIBO.DEL, once.
TEST_F(Marks, EveryMarkIsOnTheWallOrRemovedExactlyOnceAfterAStopAtAnyMoment) {
    const std::string wall = Head + marks(range(1, 5));
    for (const bool restoring : {false, true}) {
        // Killed, a power cut, a power cut that kept the directory's removals but not its renames.
        for (const int cut : {0, 1, 2}) {
            const bool power_cut = cut > 0;
            int64_t steps_taken = 0;
            for (int64_t stop = 1;; ++stop) {
                SCOPED_TRACE(std::string(restoring ? "restore" : "remove") +
                             (cut == 2    ? ", power cut keeping removals at step "
                              : power_cut ? ", power cut at step "
                                          : ", killed at step ") +
                             std::to_string(stop));
                for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
                dir.write("SKRIBO.ASC", wall);
                if (restoring) {
                    wall_tool::remove_marks(
                        "SKRIBO.ASC",
                        [](auto&) {
                            return numbers({2, 4});
                        },
                        0, 0);
                }
                const std::string before = dir.read("SKRIBO.ASC");
                harness::StoppingDisk disk{dir.path(), stop};
                disk.power_cuts = power_cut;
                disk.cut_keeps_removals = cut == 2;
                use(disk);
                bool stopped = false;
                try {
                    if (restoring)
                        wall_tool::restore_removed("SKRIBO.ASC", 1);
                    else
                        wall_tool::remove_marks(
                            "SKRIBO.ASC",
                            [](auto&) {
                                return numbers({2, 4});
                            },
                            0, 0);
                } catch (const harness::StoppingDisk::Stopped&) {
                    stopped = true;
                }
                if (stopped && power_cut) disk.power_cut();
                use(files);
                if (!stopped) {
                    steps_taken = disk.steps;
                    break;
                }
                const std::string now = dir.read("SKRIBO.ASC");
                const std::string done =
                    restoring ? Head + marks({1, 2, 3, 5}) : Head + marks({1, 3, 5});
                ASSERT_TRUE(now == before || now == done) << now;
                wall::append_mark("SKRIBO.ASC", "mark 6", "Caller 6");
                wall_tool::remove_marks(
                    "SKRIBO.ASC", [](auto&) { return std::set<size_t>{}; }, 0, 0);
                std::vector<int> all = found("SKRIBO.ASC", true);
                const std::vector<int> removed = found("SKRIBO.DEL", false);
                all.insert(all.end(), removed.begin(), removed.end());
                std::sort(all.begin(), all.end());
                EXPECT_EQ(all, range(1, 6));
                std::vector<std::string> leftovers; // SKRIBO.DEL may not be made yet
                for (const auto& e : fs::directory_iterator(dir.path()))
                    if (e.path().filename() != "SKRIBO.ASC" && e.path().filename() != "SKRIBO.DEL")
                        leftovers.push_back(e.path().filename().string());
                EXPECT_EQ(leftovers, std::vector<std::string>{});
            }
            EXPECT_GE(steps_taken, 10);
        }
    }
}

// Every mark on the wall or in SKRIBO.DEL exactly once, after a rewrite that settles what came
// before it (one that removes nothing).
void expect_each_once(const std::function<std::vector<int>(const std::string&, bool)>& found,
                      const std::vector<int>& marks_there) {
    wall_tool::remove_marks(
        "SKRIBO.ASC", [](auto&) { return std::set<size_t>{}; }, 0, 0);
    std::vector<int> all = found("SKRIBO.ASC", true);
    const std::vector<int> removed = found("SKRIBO.DEL", false);
    all.insert(all.end(), removed.begin(), removed.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, marks_there);
}

// A restoral cut short by a power cut (one that keeps the directory's removals but not its
// renames), and then the rewrite that settles it cut short the same way at any of its steps.
TEST_F(Marks, AStopWhileACutShortRestoralIsSettledLosesNoMark) {
    const std::string wall = Head + marks(range(1, 5));
    const auto stopped_at = [&](int64_t at, const std::function<void()>& work) {
        harness::StoppingDisk disk{dir.path(), at};
        disk.power_cuts = true;
        disk.cut_keeps_removals = true;
        use(disk);
        bool stopped = false;
        try {
            work();
        } catch (const harness::StoppingDisk::Stopped&) {
            stopped = true;
            disk.power_cut();
        }
        use(files);
        return stopped;
    };
    const auto restore = [] { wall_tool::restore_removed("SKRIBO.ASC", 1); };
    const auto settle = [] {
        wall_tool::remove_marks(
            "SKRIBO.ASC", [](auto&) { return std::set<size_t>{}; }, 0, 0);
    };
    int64_t settled_at_most = 0;
    for (int64_t first = 1;; ++first) {
        bool first_stopped = true;
        for (int64_t second = 1;; ++second) {
            SCOPED_TRACE("restoral stopped at step " + std::to_string(first) +
                         ", its settling at step " + std::to_string(second));
            for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
            dir.write("SKRIBO.ASC", wall);
            wall_tool::remove_marks(
                "SKRIBO.ASC",
                [](auto&) {
                    return numbers({2, 4});
                },
                0, 0);
            first_stopped = stopped_at(first, restore);
            if (!first_stopped) break;
            const bool second_stopped = stopped_at(second, settle);
            expect_each_once([this](const std::string& n, bool h) { return found(n, h); },
                             range(1, 5));
            if (!second_stopped) {
                settled_at_most = std::max(settled_at_most, second);
                break;
            }
        }
        if (!first_stopped) break;
    }
    EXPECT_GE(settled_at_most, 4);
}

// A disk on which the new SKRIBO.DEL cannot be renamed into place once, after the wall has
// been: the journal stays, and the next rewrite puts SKRIBO.DEL right.
struct FirstSideRenameFails : ScriptedFiles {
    using ScriptedFiles::ScriptedFiles;
    int rename_at(int dir, const std::string& from, const std::string& to) override {
        if (to == "SKRIBO.DEL" && !failed) {
            failed = true;
            return -EIO;
        }
        return ScriptedFiles::rename_at(dir, from, to);
    }
    bool failed = false;
};

TEST_F(Marks, ARestoralWhoseSideFileWasNotReplacedIsSettledByTheNextRewrite) {
    dir.write("SKRIBO.ASC", Head + marks(range(1, 5)));
    wall_tool::remove_marks(
        "SKRIBO.ASC", [](auto&) { return numbers({3}); }, 0, 0);
    FirstSideRenameFails disk{dir.path()};
    use(disk);
    wall_tool::restore_removed("SKRIBO.ASC", 1);
    use(files);
    ASSERT_TRUE(disk.failed);
    EXPECT_TRUE(dir.exists(".SKRIBO.ASC.journal")) << "a journal to settle from";
    EXPECT_EQ(found("SKRIBO.ASC", true), range(1, 5));
    expect_each_once([this](const std::string& n, bool h) { return found(n, h); }, range(1, 5));
    EXPECT_FALSE(dir.exists(".SKRIBO.ASC.journal"));
}

} // namespace
