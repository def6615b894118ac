// SCRAWLIX_CONSOLE as the sysop writes it, and what the console then is.
#include "hw/host/host_console.h"
#include "scrawlix/machine/ending.h"

#include <gtest/gtest.h>

namespace {

using hw::ConsoleChoice;

TEST(ConsoleSetting, EachFormAndEverythingElse) {
    const struct {
        const char* text;
        ConsoleChoice choice;
    } cases[] = {
        {nullptr, ConsoleChoice::Auto},        {"", ConsoleChoice::Auto},
        {"auto", ConsoleChoice::Auto},         {"headless", ConsoleChoice::Headless},
        {"terminal", ConsoleChoice::Terminal}, {"Terminal", ConsoleChoice::Invalid},
        {"headless ", ConsoleChoice::Invalid}, {" auto", ConsoleChoice::Invalid},
        {"tty", ConsoleChoice::Invalid},       {"0", ConsoleChoice::Invalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hw::console_choice(c.text), c.choice) << (c.text ? c.text : "unset");
}

// Whatever the test's standard input and output are: headless is never the terminal, and a
// setting the door cannot follow ends the run before the console exists.
TEST(ConsoleSetting, HeadlessIsNeverTheTerminalAndInvalidEndsTheRun) {
    for (const bool stdio_wired : {false, true}) {
        hw::HostConsole console(stdio_wired, ConsoleChoice::Headless);
        console.line_opening(false);
        EXPECT_FALSE(console.on_terminal());
        EXPECT_EQ(console.device(), nullptr);
        EXPECT_FALSE(console.keyboard_present());
    }
    try {
        hw::HostConsole console(false, ConsoleChoice::Invalid);
        ADD_FAILURE() << "a console for an invalid setting";
    } catch (const hw::ProcessEnd& end) {
        EXPECT_EQ(end.how, hw::Ending::StartupFailure);
    }
}

} // namespace
