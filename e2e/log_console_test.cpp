// The session log of a headless door that a sysop attaches to and detaches from: both come into
// the log with the console's user.
#include "door_dir.h"
#include "headless_door.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

TEST(LogConsole, AttachAndDetachAreLoggedWithTheUid) {
    TempDir logs;
    const std::filesystem::path log = logs.path() / "scrawlix.log";
    setenv("SCRAWLIX_LOG", log.c_str(), 1);
    HeadlessDoor door(DoorLine::Local);
    door.start();
    unsetenv("SCRAWLIX_LOG");
    ASSERT_TRUE(door.wait_listening());
    {
        Console console({door.dir().string()});
        ASSERT_TRUE(console.wait_attached()) << console.term().screen_text();
        console.term().send("\x1d"); // Ctrl-]: detach
        EXPECT_EQ(console.wait_exit(5s), 0);
    }
    const std::string uid = std::to_string(geteuid());
    const std::string attached = ": console attached, uid " + uid + "\n";
    const std::string detached = ": console detached, uid " + uid + "\n";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (read_file(log).find(detached) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const std::string text = read_file(log);
    const size_t at = text.find(attached);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(detached, at), std::string::npos) << text;
}

} // namespace
} // namespace e2e
