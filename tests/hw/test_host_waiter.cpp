// How the door waits on Linux, with a console attached over the socket: what the wait reads,
// draws and answers before it sleeps, and what a sleep does for a console that comes meanwhile.
#include "hw/host/console/console_protocol.h"
#include "hw/host/host_clock.h"
#include "hw/host/host_console.h"
#include "hw/host/host_display.h"
#include "hw/host/host_keyboard.h"
#include "hw/host/host_waiter.h"
#include "hw/machine/keys.h"

#include "support/console_client.h"
#include "support/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace console = hw::host::console;
using namespace std::chrono_literals;

// A line with nobody on it: the waits here are about the console.
class NoLine : public hw::Line {
public:
    bool open(int, std::function<void(const uint8_t*, size_t)>) override { return true; }
    bool has_rate() const override { return false; }
    bool set_format(int32_t, int, int) override { return true; }
    bool answers() override { return true; }
    bool send(const uint8_t*, size_t) override { return true; }
    void flush() override {}
    bool carrier() override { return true; }
    void close() override {}
};

using Client = harness::ConsoleClient;

const std::string WholeFramePrefix = "\x1b[0m\x1b[2J\x1b[4 q";

// A headless session under way, listening for a console in its directory, with the host's
// keyboard, display and waiter.
class WaitingDoor : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        host = std::make_unique<hw::HostConsole>(true); // dark: never the test's terminal
        ASSERT_EQ(chdir(cwd), 0);
        host->line_opening(true);
        host->set_session_summary([] { return console::SessionSummary{2, "CALLER", 9}; });
        host->startup_done();
        keyboard = std::make_unique<hw::HostKeyboard>(*host);
        display = std::make_unique<hw::HostDisplay>(*host, model);
        waiter = std::make_unique<hw::HostWaiter>(*keyboard, *display, line, host.get());
        for (int c = 0; c < 4; ++c) model.cells[0][c].glyph = static_cast<uint8_t>("WALL"[c]);
    }
    void TearDown() override {
        waiter.reset();
        display.reset();
        keyboard.reset();
        host.reset();
    }
    // Attaches `c` and takes its answer and first frame.
    void attach(Client& c) {
        ASSERT_TRUE(c.connected());
        c.send("ATTACH\n");
        for (int i = 0; i < 2000 && !host->attached(); ++i) {
            host->tend(hw::host::monotonic_ms(), true);
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(host->attached());
        display->present();
        ASSERT_EQ(c.take().substr(0, 9), "ATTACHED\n");
    }

    const harness::DoorDir scratch;
    const fs::path dir{scratch.path()};
    hw::ScreenModel model;
    NoLine line;
    std::unique_ptr<hw::HostConsole> host;
    std::unique_ptr<hw::HostKeyboard> keyboard;
    std::unique_ptr<hw::HostDisplay> display;
    std::unique_ptr<hw::HostWaiter> waiter;
};

// The console's new size, read with the keys before the wait, is on its screen before the door
// sleeps: a size report that waited for the next wake-up left the console on the notice for as
// long as the door then slept.
TEST_F(WaitingDoor, AConsolesNewSizeIsDrawnBeforeTheDoorSleeps) {
    Client c(dir);
    attach(c);
    c.send("\x1b[8;20;70t");
    waiter->wait_input(0);
    EXPECT_EQ(c.take(), hw::HostDisplay::too_small_notice(20, 70));
}

// Keys that came together (a sequence and what followed it, a paste) are all there after the
// first is taken: the wait returns at once instead of sleeping with keys waiting.
TEST_F(WaitingDoor, AWaitWithAKeyWaitingReturnsAtOnce) {
    Client c(dir);
    attach(c);
    c.send("\x1b[Bxy");
    uint16_t first = 0;
    for (int i = 0; i < 1000 && first == 0; ++i) {
        waiter->wait_input(10);
        first = keyboard->take();
    }
    ASSERT_EQ(first, hw::key_word(80, 0)); // Down
    const auto began = std::chrono::steady_clock::now();
    waiter->wait_input(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    EXPECT_EQ(keyboard->take(), hw::key_word_for_char('x'));
}

// A console that comes while the door sleeps (the error exit's five seconds, the pause before
// the goodbye) is shown the screen then, not only once the door has slept to its end.
TEST_F(WaitingDoor, AConsoleThatAttachesDuringASleepIsShownTheScreen) {
    Client c(dir);
    ASSERT_TRUE(c.connected());
    c.send("ATTACH\n");
    for (int i = 0; i < 2000 && !host->attached(); ++i) waiter->sleep(5);
    ASSERT_TRUE(host->attached());
    const std::string got = c.take();
    EXPECT_EQ(got.substr(0, 9 + WholeFramePrefix.size()), "ATTACHED\n" + WholeFramePrefix) << got;
}

} // namespace
