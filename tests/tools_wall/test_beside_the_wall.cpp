// The files beside the wall in a directory another user may write, in-process: what a rewrite
// (the sample SCROLL's trim, scrawlix-wall's removal) makes of links, extra hard links and
// journals planted there. A file outside the directory stands for a file of root's: it is
// never written, whatever the planted names lead to.
#include "support/harness.h"

#include "tools/scroll/wall_trim.h"
#include "tools/wall/marks_edit.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using harness::DoorDir;

std::string mark(int n) {
    return "mark " + std::to_string(n) + "\r\n-Caller " + std::to_string(n) + "\r\n";
}
const std::string Wall = "THE WALL\r\n" + mark(1) + mark(2) + mark(3);
const std::string Outside = "another's file, never written by the wall's tools\n";

class BesideTheWall : public ::testing::Test {
public: // the cases' planting reaches the directories through the fixture
    void SetUp() override {
        harness::install_files(files);
        dir.write("SKRIBO.ASC", Wall);
        elsewhere.write("victim", Outside);
    }
    void TearDown() override { hw::install(hw::Machine{}); }
    std::string victim() const { return elsewhere.path() + "/victim"; }
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    // "DEVICE INODE" of a file, as a journal records it.
    static std::string id(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
    }
    std::string journal(const std::string& side_record) const {
        return "scrawlix rewrite 1\nwall " + id(at("SKRIBO.ASC")) + "\nnew 1 1\n" + side_record +
               "\nend\n";
    }
    DoorDir dir, elsewhere;
    hw::scripted::ScriptedFiles files{dir.path()};
};

int trims(int64_t keep) {
    return harness::raised([&] { scroll::trim_wall("SKRIBO.ASC", keep); });
}
int removes_mark_2() {
    return harness::raised([] {
        wall_tool::remove_marks(
            "SKRIBO.ASC", [](auto&) { return std::set<size_t>{1}; }, 0, 0);
    });
}

TEST_F(BesideTheWall, PlantedNamesLeadNowhere) {
    const struct {
        const char* what;
        std::function<void(BesideTheWall&)> plant;
        std::function<int()> run;
        int error; // the rewrite's error, 0 when it goes through
    } cases[] = {
        {"a journal naming a link that is no name of the rewrite's",
         [](BesideTheWall& t) {
             fs::create_symlink(t.victim(), t.at("evil"));
             t.dir.write(".SKRIBO.ASC.journal", t.journal("append evil " + id(t.victim()) + " 0"));
         },
         [] { return trims(1); }, 0},
        {"a journal naming SKRIBO.OLD, a link to the file it records",
         [](BesideTheWall& t) {
             fs::create_symlink(t.victim(), t.at("SKRIBO.OLD"));
             t.dir.write(".SKRIBO.ASC.journal",
                         t.journal("append SKRIBO.OLD " + id(t.victim()) + " 0"));
         },
         [] { return trims(100); }, 0},
        {"a journal naming SKRIBO.OLD, a second hard link of the file it records",
         [](BesideTheWall& t) {
             fs::create_hard_link(t.victim(), t.at("SKRIBO.OLD"));
             t.dir.write(".SKRIBO.ASC.journal",
                         t.journal("append SKRIBO.OLD " + id(t.victim()) + " 4"));
         },
         [] { return trims(100); }, 0},
        {"the new wall's name a link",
         [](BesideTheWall& t) { fs::create_symlink(t.victim(), t.at(".SKRIBO.ASC.new")); },
         [] { return trims(1); }, hw::err::PathFileAccess},
        {"the new wall's name a hard link",
         [](BesideTheWall& t) { fs::create_hard_link(t.victim(), t.at(".SKRIBO.ASC.new")); },
         [] { return removes_mark_2(); }, hw::err::PathFileAccess},
        {"the journal's name a link",
         [](BesideTheWall& t) { fs::create_symlink(t.victim(), t.at(".SKRIBO.ASC.journal")); },
         [] { return removes_mark_2(); }, hw::err::PathFileAccess},
        {"the archive a link",
         [](BesideTheWall& t) { fs::create_symlink(t.victim(), t.at("SKRIBO.OLD")); },
         [] { return trims(1); }, hw::err::PathFileAccess},
        {"SKRIBO.DEL a hard link",
         [](BesideTheWall& t) { fs::create_hard_link(t.victim(), t.at("SKRIBO.DEL")); },
         [] { return removes_mark_2(); }, hw::err::PathFileAccess},
        {"the wall a link to a link: one link is followed, not two",
         [](BesideTheWall& t) {
             t.dir.write("real", Wall);
             t.dir.remove("SKRIBO.ASC");
             fs::create_symlink("real", t.at("middle"));
             fs::create_symlink("middle", t.at("SKRIBO.ASC"));
         },
         [] { return trims(1); }, hw::err::PathFileAccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        dir.write("SKRIBO.ASC", Wall);
        c.plant(*this);
        const struct stat before = [&] {
            struct stat st {};
            ::stat(victim().c_str(), &st);
            return st;
        }();
        EXPECT_EQ(c.run(), c.error);
        EXPECT_EQ(elsewhere.read("victim"), Outside);
        struct stat now {};
        ASSERT_EQ(::stat(victim().c_str(), &now), 0);
        EXPECT_EQ(now.st_mode, before.st_mode);
        EXPECT_EQ(now.st_uid, before.st_uid);
        if (c.error != 0) {
            EXPECT_EQ(fs::file_size(fs::canonical(at("SKRIBO.ASC"))), Wall.size());
        }
    }
}

// A journal larger than a rewrite writes is no journal of its, however it reads: the side file
// it names keeps its bytes.
TEST_F(BesideTheWall, AJournalPastItsSizeLimitIsNotActedOn) {
    dir.write("SKRIBO.OLD", mark(9));
    const std::string record = "append SKRIBO.OLD " + id(at("SKRIBO.OLD")) + " 0";
    for (const size_t padding : {size_t(0), size_t(5000)}) {
        SCOPED_TRACE(padding);
        dir.write("SKRIBO.OLD", mark(9));
        std::string text = journal(record);
        text.insert(text.size() - 4, std::string(padding, ' '));
        dir.write(".SKRIBO.ASC.journal", text);
        EXPECT_EQ(trims(100), 0);
        // Within its limit the journal is settled: the rewrite it speaks of did not happen.
        EXPECT_EQ(dir.read("SKRIBO.OLD"), padding == 0 ? "" : mark(9));
        EXPECT_FALSE(dir.exists(".SKRIBO.ASC.journal"));
    }
}

} // namespace
