// Start-up as the sysop sees it: the failure messages on the local screen, the error exits of
// the main flow's own reading of door.sys, and what a remote caller receives first.
#include "support/harness.h"

#include "scrawlix/session.h"

#include <gtest/gtest.h>

using harness::DoorRun;
using harness::Outcome;

TEST(Startup, MissingConfigurationIsReportedAndWaitsFiveSeconds) {
    DoorRun door;
    door.write_cnf = false;
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::StartupFailure);
    EXPECT_EQ(out.row(3), "Could Not Read DOOR.CNF");
    EXPECT_GE(out.ended_ms, 4000);
    EXPECT_LE(out.ended_ms, 5000);
}

TEST(Startup, MissingDropFileIsReportedAtOnce) {
    DoorRun door;
    door.cnf = "nowhere\r\nTest BBS\r\n0\r\n";
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::StartupFailure);
    EXPECT_TRUE(out.shows("Could Not Read DOOR.SYS")) << out.text();
    EXPECT_EQ(out.ended_ms, 0);
}

TEST(Startup, ShortConfigurationEndsInTheErrorExit) {
    DoorRun door;
    door.cnf = ".\r\nTest BBS\r\n"; // the switch line is missing
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::ErrorExit);
    EXPECT_EQ(out.error_number, 62);
    EXPECT_TRUE(out.shows("Error in Module TELVINE. Error # =  62")) << out.text();
}

TEST(Startup, PortsThatCannotBeOpenedEndWithTheCommunicationsMessage) {
    struct Case {
        const char* port_line;
        const char* rate_line;
        std::vector<int> ports_present;
    } cases[] = {
        {"COM3:", "38400", {0, 1, 2, 3}}, // start-up passes no IRQ: only COM1 and COM2 open
        {"COM5:", "38400", {0, 1, 2, 3, 4}},
        {"COM2:", "38400", {0}},    // no such port on this machine
        {"COM1:", "14400", {0, 1}}, // a rate the UART has no divisor for
        {"COM1:", "0", {0, 1}},
    };
    for (const Case& c : cases) {
        DoorRun door;
        door.drop[0] = c.port_line;
        door.drop[4] = c.rate_line;
        door.machine.line.ports_present = c.ports_present;
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::StartupFailure) << c.port_line << " " << c.rate_line;
        EXPECT_TRUE(out.shows("Could Not Initialize Communications Port")) << out.text();
        EXPECT_EQ(out.sent, "") << c.port_line;
        EXPECT_EQ(Session.LocalMode, 1);
    }
}

TEST(Startup, HighLockedRatesOpenTheLine) {
    for (const char* rate : {"57600", "115200", "38400", "300"}) {
        DoorRun door;
        door.remote();
        door.drop[4] = rate;
        door.machine.carrier_drop_at(1000);
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::LostCarrier) << rate;
        EXPECT_EQ(door.machine.line.rate, std::stoi(rate));
        EXPECT_EQ(door.machine.line.data_bits, 8);
        EXPECT_EQ(door.machine.line.parity, 0);
    }
}

TEST(Startup, TheCallersFirstByteIsTheClearScreen) {
    DoorRun door;
    door.remote();
    door.machine.caller_at(2000, " ");
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave);
    ASSERT_GE(out.sent.size(), 7u);
    EXPECT_EQ(out.sent.substr(0, 7), "\x1b[2J\x1b[H");
    // Without ANSI graphics the caller's screen is cleared by a form feed.
    DoorRun plain;
    plain.remote();
    plain.drop[19] = "NG";
    plain.machine.caller_at(2000, " ");
    Outcome out2 = plain.run();
    EXPECT_EQ(out2.sent.substr(0, 1), "\x0c");
    EXPECT_EQ(out2.sent.find('\x1b'), std::string::npos);
}

TEST(Startup, TheMainFlowsOwnDropFileMustHaveTwentyLines) {
    // DOOR.CNF points elsewhere, so the current directory's door.sys is the main flow's own.
    struct Case {
        const char* what;
        int lines; // lines of the current directory's door.sys; -1: none
        int error;
    } cases[] = {{"missing", -1, 53}, {"nineteen lines", 19, 62}};
    for (const Case& c : cases) {
        DoorRun door;
        door.cnf = "drop\r\nTest BBS\r\n0\r\n";
        door.write_drop = false;
        door.dir.write("drop/DOOR.SYS", harness::join_lines(door.drop));
        if (c.lines >= 0)
            door.dir.write("door.sys", harness::join_lines(std::vector<std::string>(
                                           door.drop.begin(), door.drop.begin() + c.lines)));
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::ErrorExit) << c.what;
        EXPECT_EQ(out.error_number, c.error) << c.what;
        EXPECT_TRUE(out.shows("Error in Module TELVINE. Error # =  " + std::to_string(c.error)))
            << out.text();
    }
}
