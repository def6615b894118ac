// The drive and directory services: host paths written as DOS directory texts and back, and
// the change of directory on the scripted machine's own current directory.
#include "support/harness.h"

#include "hw/scripted/scripted_machine.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using harness::raised;
namespace fs = std::filesystem;

TEST(DosDirText, WritesHostPathsInDosForm) {
    const struct {
        const char* what;
        std::string host, dos;
    } cases[] = {
        {"the root", "/", ""},
        {"one name", "/bbs", "bbs"},
        {"names joined by backslashes", "/home/bbs/door", "home\\bbs\\door"},
        {"doubled and trailing slashes", "//home//bbs/", "home\\bbs"},
        {"case, blanks, dots and punctuation kept", "/My Door/.hidden/a.b~c!",
         "My Door\\.hidden\\a.b~c!"},
        {"a colon inside a name", "/a:b", "a:b"},
        {"UTF-8 letters as their code page 437 glyphs",
         "/caf\xc3\xa9/Stra\xc3\x9f"
         "e",
         "caf\x82\\Stra\xe1"
         "e"},
        {"box drawing and a no-break space",
         "/\xe2\x95\x94\xe2\x95\x90/a\xc2\xa0"
         "b",
         "\xc9\xcd\\a\xff"
         "b"},
        {"the whole path, far past DOS's 63 characters", "/" + std::string(200, 'x') + "/y",
         std::string(200, 'x') + "\\y"},
    };
    for (const auto& c : cases) {
        std::string dos = "untouched";
        EXPECT_TRUE(hw::dos_dir_text(c.host, dos)) << c.what;
        EXPECT_EQ(dos, c.dos) << c.what;
    }
}

TEST(DosDirText, NamesComeBackAsTheHostWritesThem) {
    const struct {
        std::string dos, host;
    } cases[] = {
        {"home\\bbs", "home\\bbs"},
        {"caf\x82\\Stra\xe1"
         "e",
         "caf\xc3\xa9\\Stra\xc3\x9f"
         "e"},
        {"\xc9\xcd\xff", "\xe2\x95\x94\xe2\x95\x90\xc2\xa0"},
        {"a\x01\x7f", "a\x01\x7f"}, // below 128 the bytes stay
    };
    for (const auto& c : cases) EXPECT_EQ(hw::dos_host_names(c.dos), c.host) << c.dos;
}

TEST(DosDirText, RefusesWhatCannotBeWrittenSo) {
    const struct {
        const char* what;
        std::string host;
    } cases[] = {
        {"a relative path", "home/bbs"},
        {"the empty path", ""},
        {"a backslash in a name", "/home/back\\slash"},
        {"a control byte", "/a\x01"
                           "b"},
        {"DEL", "/a\x7f"},
        {"a tab", "/a\tb"},
        {"a byte that is no UTF-8 (Latin-1)", "/caf\xe9"},
        {"a cut UTF-8 character", "/caf\xc3"},
        {"an overlong form", "/\xc0\xaf"},
        {"an encoded surrogate", "/\xed\xa0\x80"},
        {"a character code page 437 lacks", "/\xe6\x97\xa5\xe6\x9c\xac"},
        {"a glyph that stands for a control byte", "/\xe2\x98\xba"},   // the smiling face, 1
        {"the house glyph of DEL", "/\xe2\x8c\x82"},                   // 127
        {"a look-alike that would come back as another", "/\xce\xb2"}, // beta, shown as sharp s
    };
    for (const auto& c : cases) {
        std::string dos = "untouched";
        EXPECT_FALSE(hw::dos_dir_text(c.host, dos)) << c.what;
        EXPECT_EQ(dos, "untouched") << c.what;
    }
}

TEST(DosDirectory, OneDriveWhoseCurrentDirectoryChanges) {
    harness::DoorDir dir;
    fs::create_directories(dir.path() + "/Sub Dir/caf\xc3\xa9");
    dir.write("plain.txt", "");
    hw::scripted::ScriptedMachine m(dir.path());
    harness::Installed installed(m);

    EXPECT_EQ(hw::dos_current_drive(), hw::DosDriveC);
    std::string path;
    ASSERT_TRUE(hw::dos_current_dir(0, path));
    std::string top;
    ASSERT_TRUE(hw::dos_dir_text(dir.path(), top));
    EXPECT_EQ(path, top);
    EXPECT_FALSE(hw::dos_current_dir(1, path)); // A: is not there
    EXPECT_TRUE(hw::dos_current_dir(3, path));  // C: by its number

    // Relative and absolute, any case, in code page 437.
    hw::dos_change_dir("sub dir\\CAF\x82");
    EXPECT_EQ(m.files.current_dir(), dir.path() + "/Sub Dir/caf\xc3\xa9");
    ASSERT_TRUE(hw::dos_current_dir(0, path));
    EXPECT_EQ(path, top + "\\Sub Dir\\caf\x82");
    hw::dos_change_dir("C:\\" + top);
    EXPECT_EQ(m.files.current_dir(), dir.path());
    hw::dos_select_disk(0); // changes nothing: C: is the one drive
    EXPECT_EQ(hw::dos_current_drive(), hw::DosDriveC);

    EXPECT_EQ(raised([] { hw::dos_change_dir("missing"); }), hw::err::PathNotFound);
    EXPECT_EQ(raised([] { hw::dos_change_dir("plain.txt"); }), hw::err::PathNotFound);
    EXPECT_EQ(raised([] { hw::dos_change_dir("D:\\"); }), hw::err::PathNotFound);
    EXPECT_EQ(m.files.current_dir(), dir.path()); // a failed change moves nothing

    hw::dos_change_dir("C:\\");
    EXPECT_EQ(m.files.current_dir(), "/");
    ASSERT_TRUE(hw::dos_current_dir(0, path));
    EXPECT_EQ(path, "");
}

} // namespace
