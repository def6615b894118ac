// The door kit as a door author has it: the whole install staged under the test's own directory
// (cmake --install with DESTDIR, as make install runs it), the example door of the guide built
// there out of the tree twice, with pkg-config alone and with CMake's find_package, and the one
// built with pkg-config played on a telnet socket by a scripted caller to its end.
#include "caller.h"
#include "command.h"
#include "door_dir.h"
#include "pty_session.h"
#include "remote_flow.h"
#include "sysop_screens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace e2e::remote {
namespace {

namespace fs = std::filesystem;

// Reads both sides until the caller has received `text` at or after `from`; its end, or npos
// at the timeout.
size_t wait_caller(Caller& caller, PtySession& sysop, std::string_view text, size_t from,
                   std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const size_t at = caller.received().find(text, from); at != std::string::npos)
            return at + text.size();
        if (std::chrono::steady_clock::now() > end || caller.door_gone()) return std::string::npos;
        caller.pump(20ms);
        sysop.pump(0ms);
    }
}

class KitInstall : public testing::Test {
protected:
    void SetUp() override {
#ifdef SCRAWLIX_SANITIZED
        // The installed library is this build's, with the sanitizers' hooks in it: a door
        // built against it without them does not link. The plain build runs these.
        GTEST_SKIP() << "the installed kit of a sanitizer build needs the sanitizers' runtime";
#endif
        const Finished install =
            run_command({SCRAWLIX_CMAKE, "--install", SCRAWLIX_BUILD_DIR, "--prefix", "/usr"},
                        {"DESTDIR=" + stage().string()});
        ASSERT_EQ(install.status, 0) << install.output;
        const fs::path examples = usr() / "share/doc/libscrawlix-kit-dev/examples/guess";
        ASSERT_TRUE(fs::is_regular_file(examples / "guess.cpp"));
        fs::copy(examples, source(), fs::copy_options::recursive);
    }
    fs::path stage() const {
        return dir_.path() / "stage";
    }
    fs::path usr() const {
        return stage() / "usr";
    }
    fs::path source() const {
        return dir_.path() / "guess";
    }
    // The installed file `name` under usr/lib: lib/ or the multiarch lib/TRIPLET/.
    fs::path in_lib(const std::string& name) const {
        for (const auto& entry : fs::recursive_directory_iterator(usr() / "lib"))
            if (entry.path().filename() == name) return entry.path();
        return usr() / "lib" / name;
    }
    std::string pkg_config_path() const {
        return "PKG_CONFIG_PATH=" + in_lib("scrawlix-kit.pc").parent_path().string();
    }
    fs::path door() const {
        return dir_.path() / "door";
    }
    // The example built with its Makefile (pkg-config only), and a door directory of its
    // DOOR.CNF and bulletin and the demo's DOOR.SYS.
    void make_example() {
        const Finished made =
            run_command({"make", "-C", source().string(), "guess"}, {pkg_config_path()});
        ASSERT_EQ(made.status, 0) << made.output;
        fs::create_directories(door());
        for (const char* f : {"DOOR.CNF", "BULLETIN.TXT"}) fs::copy_file(source() / f, door() / f);
        fs::copy_file(demo_dir() / "DOOR.SYS", door() / "DOOR.SYS");
    }

    TempDir dir_;
};

TEST_F(KitInstall, TheExampleBuildsWithPkgConfigAndWithFindPackage) {
    // The installed files a door author reaches for.
    for (const char* f : {"include/scrawlix/kit.h", "include/scrawlix/telvine.h",
                          "include/scrawlix/machine/localcon.h", "share/man/man3/scrawlix-kit.3.gz",
                          "share/doc/libscrawlix-kit-dev/kit.md"})
        EXPECT_TRUE(fs::is_regular_file(usr() / f)) << f;
    for (const char* f : {"libscrawlix-kit.a", "scrawlix-kit.pc", "ScrawlixKitConfig.cmake"})
        EXPECT_TRUE(fs::is_regular_file(in_lib(f))) << f;

    const Finished flags =
        run_command({"pkg-config", "--cflags", "--libs", "scrawlix-kit"}, {pkg_config_path()});
    ASSERT_EQ(flags.status, 0) << flags.output;
    EXPECT_NE(flags.output.find("-lscrawlix-kit"), std::string::npos) << flags.output;
    // Nothing of the build tree is named.
    EXPECT_EQ(flags.output.find(SCRAWLIX_SOURCE), std::string::npos) << flags.output;

    const Finished made =
        run_command({"make", "-C", source().string(), "guess"}, {pkg_config_path()});
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(fs::is_regular_file(source() / "guess"));

    const fs::path build = dir_.path() / "cmake-build";
    const Finished configured =
        run_command({SCRAWLIX_CMAKE, "-S", source().string(), "-B", build.string(),
                     "-DCMAKE_PREFIX_PATH=" + usr().string()});
    ASSERT_EQ(configured.status, 0) << configured.output;
    const Finished built = run_command({SCRAWLIX_CMAKE, "--build", build.string()});
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_TRUE(fs::is_regular_file(build / "guess"));
}

TEST_F(KitInstall, TheExampleDoorPlayedToItsEndOnATelnetSocket) {
    ASSERT_NO_FATAL_FAILURE(make_example());
    // DOOR.SYS naming COM1 with four lines a page, so the bulletin stops at the page prompt.
    PtySession sysop(door());
    sysop.set_line("DOOR.SYS", 1, "COM1:");
    sysop.set_line("DOOR.SYS", 21, "4");
    Caller caller(Wiring::Telnet);
    sysop.set_env("SCRAWLIX_COM1", caller.com1());
    sysop.pass_descriptor(caller.door_in(), caller.door_descriptor());
    sysop.start_command({(source() / "guess").string()});
    caller.door_started();

    size_t at = wait_caller(caller, sysop, More, 0);
    ASSERT_NE(at, std::string::npos) << caller.received();
    caller.send("C");
    at = wait_caller(caller, sysop, Pause, at);
    ASSERT_NE(at, std::string::npos) << caller.received();
    EXPECT_NE(caller.received().find("The sysop may break in"), std::string::npos);
    caller.send(" ");
    // Halving the range finds any number from 1 to 100 in seven tries.
    int low = 1, high = 100;
    bool found = false;
    for (int tries = 1; tries <= 7 && !found; ++tries) {
        at = wait_caller(caller, sysop, "a number from 1 to 100: ", at);
        ASSERT_NE(at, std::string::npos) << caller.received();
        const int guess = (low + high) / 2;
        caller.send(std::to_string(guess) + "\r");
        // The answer's line, ended by the door's CR LF after the echoed guess's own.
        const size_t echoed = wait_caller(caller, sysop, "\r\n", at);
        ASSERT_NE(echoed, std::string::npos) << caller.received();
        const size_t answered = wait_caller(caller, sysop, "\r\n", echoed);
        ASSERT_NE(answered, std::string::npos) << caller.received();
        const std::string said = caller.received().substr(echoed, answered - echoed);
        if (said.find("Higher.") != std::string::npos) {
            low = guess + 1;
        } else if (said.find("Lower.") != std::string::npos) {
            high = guess - 1;
        } else {
            ASSERT_NE(said.find("Right, it was " + std::to_string(guess) + "!"), std::string::npos)
                << said;
            found = true;
        }
        at = answered;
    }
    EXPECT_TRUE(found);
    at = wait_caller(caller, sysop, "Play again? (Y/N) ", at);
    ASSERT_NE(at, std::string::npos) << caller.received();
    caller.send("n");
    at = wait_caller(caller, sysop, "You found 1 of 1.", at);
    ASSERT_NE(at, std::string::npos) << caller.received() << sysop.screen_text();
    ASSERT_NE(wait_caller(caller, sysop, "Returning to Example BBS.", at), std::string::npos)
        << caller.received();
    EXPECT_EQ(sysop.wait_exit(10s), 0);
}

// The same door in a local session on its own pseudo-terminal: the sysop plays on the local
// console, its status bar drawn by the kit, and F8 ends the session as the kit's endings do.
TEST_F(KitInstall, TheExampleDoorLocallyOnAPseudoTerminalEndsAtF8) {
    ASSERT_NO_FATAL_FAILURE(make_example());
    PtySession sysop(door());
    sysop.set_line("DOOR.SYS", 1, "COM0:");
    sysop.start_command({(source() / "guess").string()});
    ASSERT_TRUE(sysop.wait_for_text("Press [Any Key] To Continue")) << sysop.screen_text();
    EXPECT_TRUE(sysop.screen_contains("The sysop may break in")) << sysop.screen_text();
    sysop.send(" ");
    ASSERT_TRUE(sysop.wait_for_text("Guess 1 of 7")) << sysop.screen_text();
    sysop.send("50\r");
    ASSERT_TRUE(sysop.wait_for_text("Guess 2 of 7") || sysop.screen_contains("Right, it was 50"))
        << sysop.screen_text();
    sysop.send(F8);
    ASSERT_TRUE(sysop.wait_for_text("Returning to Example BBS.")) << sysop.screen_text();
    EXPECT_EQ(sysop.wait_exit(10s), 0);
}

} // namespace
} // namespace e2e::remote
