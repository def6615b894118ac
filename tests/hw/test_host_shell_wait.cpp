// How the door waits for the programs it starts: a command's interpreter and never what it
// leaves behind, and which interpreter each kind of run takes.
#include "hw/host/host_shell.h"
#include "hw/machine/services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// COMSPEC and SHELL as the test found them, back afterwards; a scratch directory for scripts.
class ShellWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& [name, value] : saved_env) {
            if (const char* v = std::getenv(name)) value = v;
        }
        std::string templ = (fs::temp_directory_path() / "scrawlix-wait-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override {
        for (auto& [name, value] : saved_env) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
        fs::remove_all(dir);
    }
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    hw::Shell::Result run(hw::HostShell& shell, const std::string& tail) {
        out.clear();
        return shell.run(tail, [this](const char* p, size_t n) { out.append(p, n); });
    }

    std::pair<const char*, std::optional<std::string>> saved_env[2] = {{"COMSPEC", {}},
                                                                       {"SHELL", {}}};
    std::string dir, out;
};

TEST_F(ShellWaitTest, TheDoorWaitsForTheInterpreterNotForWhatItLeavesRunning) {
    unsetenv("COMSPEC");
    hw::HostShell shell;
    const struct {
        const char* tail;
        int status;
        std::string output;
    } cases[] = {
        // A job that writes once it is done sleeping: what it writes then was never waited for.
        {"/C echo trimmed; (sleep 3; echo late) & exit 0", 0, "trimmed\n"},
        {"/C echo trimmed; (sleep 3) & exit 0", 0, "trimmed\n"},
        // A job that writes for ever: what was there when the interpreter ended, then the end.
        {"/C (while :; do echo spam; done) & sleep 0.1; exit 0", 0, ""},
        // An interpreter that closes its output and goes on: its end is still waited for.
        {"/C exec >/dev/null 2>&1; sleep 0.2; exit 5", 5, ""},
        {"/C echo one; sleep 0.2; echo two", 0, "one\ntwo\n"},
    };
    for (const auto& c : cases) {
        const hw::Shell::Result r = run(shell, c.tail);
        EXPECT_EQ(r.error, 0) << c.tail;
        EXPECT_EQ(r.status, c.status) << c.tail;
        if (c.output.empty() && c.status == 0) {
            // Only whole lines of spam, and nothing of the job after the end.
            EXPECT_EQ(out.find_first_not_of("spam\n"), std::string::npos) << c.tail;
        } else {
            EXPECT_EQ(out, c.output) << c.tail;
        }
    }
}

TEST_F(ShellWaitTest, ACommandRunsThroughComspecOrShNeverThroughShell) {
    // A service account's login shell, which refuses every command.
    const std::string nologin =
        script("nologin", "echo 'This account is currently not available.'\nexit 1\n");
    setenv("SHELL", nologin.c_str(), 1);
    hw::HostShell shell;
    for (const char* comspec : {static_cast<const char*>(nullptr), ""}) {
        if (comspec)
            setenv("COMSPEC", comspec, 1);
        else
            unsetenv("COMSPEC");
        const hw::Shell::Result r = run(shell, "/C echo SCROLL ran");
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(out, "SCROLL ran\n");
    }
}

} // namespace
