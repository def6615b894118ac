// The Debian package of make deb, installed with dpkg -i and removed with dpkg -r. That
// changes the machine's /usr, so it runs only as root on a machine that is thrown away after
// the run (CI, or SCRAWLIX_THROWAWAY=1 said by hand), once the package has been built, and
// never where a package of that name is installed already.
#include "command.h"
#include "pty_caller_flow.h"
#include "pty_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

bool throwaway_machine() {
    const char* ci = std::getenv("CI");
    const char* said = std::getenv("SCRAWLIX_THROWAWAY");
    return geteuid() == 0 && ((ci && std::string(ci) == "true") || (said && *said == '1'));
}

fs::path built_package() {
    for (const auto& entry : fs::directory_iterator(SCRAWLIX_BUILD_DIR))
        if (entry.path().extension() == ".deb" &&
            entry.path().filename().string().starts_with("scrawlix_"))
            return entry.path();
    return {};
}

TEST(Package, InstallsRunsAndRemovesCleanly) {
    if (!throwaway_machine()) GTEST_SKIP() << "dpkg -i only as root on a throwaway machine";
    const fs::path deb = built_package();
    if (deb.empty()) GTEST_SKIP() << "no package built (make deb)";
    if (run_shell("dpkg-query -W -f='${Status}' scrawlix").output.find("ok installed") !=
        std::string::npos)
        GTEST_SKIP() << "a scrawlix package is installed on this machine already";

    const Finished install = run_shell("dpkg -i '" + deb.string() + "'");
    ASSERT_EQ(install.status, 0) << install.output;
    std::vector<std::string> files;
    {
        std::istringstream listed(run_shell("dpkg -L scrawlix").output);
        for (std::string line; std::getline(listed, line);)
            if (fs::is_regular_file(fs::symlink_status(line))) files.push_back(line);
    }
    EXPECT_GE(files.size(), 12u);

    // The installed door serves a caller on its standard input and output.
    {
        PtySession term;
        term.set_line("DOOR.SYS", 1, "COM1:");
        term.set_env("SCRAWLIX_COM1", "stdio");
        term.start_command({"/usr/bin/scrawlix"});
        EXPECT_TRUE(leave_a_mark(term, "Packaged and here", "DEMO CALLER"));
        EXPECT_EQ(term.wait_exit(15s), 0);
    }
    EXPECT_EQ(run_shell("man -w scrawlix-wall").status, 0);

    const Finished remove = run_shell("dpkg -r scrawlix");
    EXPECT_EQ(remove.status, 0) << remove.output;
    for (const std::string& f : files)
        EXPECT_FALSE(fs::exists(fs::symlink_status(f))) << f << " is left behind";
    EXPECT_FALSE(fs::exists("/usr/share/scrawlix"));
    EXPECT_FALSE(fs::exists("/usr/share/doc/scrawlix"));
}

} // namespace
} // namespace e2e
