// The command interpreter looks in the current directory first, as the DOS one does: a program
// named like the command's first word, case aside, runs before anything on the path.
#include "hw/host/host_files.h"
#include "hw/host/host_shell.h"
#include "hw/scripted/scripted_machine.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ScrollLookup : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "scrawlix-lookup-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override {
        hw::install(saved);
        fs::remove_all(dir);
    }
    // A file of the current directory: a program when `program`, else plain data.
    void make(const std::string& name, bool program, const std::string& text = "") const {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        fs::permissions(path, program ? fs::perms::owner_all
                                      : fs::perms::owner_read | fs::perms::owner_write);
    }
    void empty_dir() const {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    }

    // Only the services these tests use; nothing left installed by an earlier test.
    const hw::Machine saved{};
    std::string dir;
};

TEST_F(ScrollLookup, ProgramOfTheCurrentDirectoryRunsFirst) {
    hw::scripted::ScriptedFiles files{dir};
    hw::scripted::ScriptedShell shell;
    hw::Machine m = saved;
    m.files = &files;
    m.shell = &shell;
    hw::install(m);

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> files; // name, whether it is a program
        std::string tail, run;
    } cases[] = {
        {"the name in lower case", {{"scroll", true}}, "/C SCROLL", "/C ./scroll"},
        {"the name as written", {{"SCROLL", true}}, "/C SCROLL", "/C ./SCROLL"},
        {"of two matches the first in byte order",
         {{"scroll", true}, {"Scroll", true}},
         "/C SCROLL",
         "/C ./Scroll"},
        {"a match that is no program is passed over",
         {{"SCROLL", false}, {"scroll", true}},
         "/C SCROLL",
         "/C ./scroll"},
        {"arguments and blanks stay", {{"scroll", true}}, "/c  SCROLL  a b", "/c  ./scroll  a b"},
        {"a file that is not executable", {{"scroll", false}}, "/C SCROLL", "/C SCROLL"},
        {"nothing of that name", {{"scroll.sh", true}}, "/C SCROLL", "/C SCROLL"},
        {"a path is the interpreter's business",
         {{"scroll", true}},
         "/C bin/SCROLL",
         "/C bin/SCROLL"},
        {"no /C: an interpreter's own arguments", {{"scroll", true}}, "SCROLL", "SCROLL"},
        {"the interactive shell", {{"scroll", true}}, "", ""},
    };
    for (const Case& c : cases) {
        empty_dir();
        for (const auto& [name, program] : c.files) make(name, program);
        hw::dos_exec(c.tail, {});
        ASSERT_FALSE(shell.tails.empty());
        EXPECT_EQ(shell.tails.back(), c.run) << c.what;
    }

    empty_dir();
    fs::create_directory(dir + "/scroll");
    hw::dos_exec("/C SCROLL", {});
    EXPECT_EQ(shell.tails.back(), "/C SCROLL") << "a directory";
}

// The real interpreter, run in the test's own directory.
class HostScrollLookup : public ScrollLookup {
protected:
    void SetUp() override {
        ScrollLookup::SetUp();
        if (const char* v = std::getenv("COMSPEC")) saved_comspec = v;
        setenv("COMSPEC", "/bin/sh", 1);
        saved_cwd = fs::current_path();
        fs::current_path(dir);
        hw::Machine m = saved;
        m.files = &files;
        m.shell = &shell;
        hw::install(m);
    }
    void TearDown() override {
        fs::current_path(saved_cwd);
        if (saved_comspec)
            setenv("COMSPEC", saved_comspec->c_str(), 1);
        else
            unsetenv("COMSPEC");
        ScrollLookup::TearDown();
    }
    int exec(const std::string& tail) {
        out.clear();
        return hw::dos_exec(tail, [this](const char* p, size_t n) { out.append(p, n); });
    }

    std::optional<std::string> saved_comspec;
    fs::path saved_cwd;
    hw::HostFileSystem files;
    hw::HostShell shell;
    std::string out;
};

TEST_F(HostScrollLookup, ExecutableScrollIsFoundWhateverItsCase) {
    make("scroll", true, "#!/bin/sh\necho found; pwd\n");
    EXPECT_EQ(exec("/C SCROLL"), 0);
    EXPECT_EQ(out, "found\n" + fs::canonical(dir).string() + "\n");
}

TEST_F(HostScrollLookup, FileThatCannotRunIsLeftToTheInterpreter) {
    make("scroll", false, "#!/bin/sh\necho found\n");
    EXPECT_EQ(exec("/C SCROLL"), 127);
    EXPECT_NE(out.find("not found"), std::string::npos) << out;
    EXPECT_EQ(out.find("found\n"), out.find("not found") + 4) << out; // only the complaint
}

} // namespace
