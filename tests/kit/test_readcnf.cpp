// DOOR.CNF: the three lines, the missing file, the short file.
#include "scrawlix/initdoor.h"
#include "scrawlix/session.h"

#include "hw/machine/screen.h"
#include "hw/scripted/scripted_machine.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/localcon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

class ReadCnf : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = fs::temp_directory_path() /
              ("scrawlix-cnf-" + std::to_string(stamp) + "-" + std::to_string(rd()));
        fs::create_directories(dir);
        machine = std::make_unique<hw::scripted::ScriptedMachine>(dir.string());
        hw::install(machine->services());
        kit_reset();
    }
    void TearDown() override {
        kit_reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void write_cnf(const std::string& bytes) {
        std::ofstream(dir / "DOOR.CNF", std::ios::binary) << bytes;
    }
    std::string row_text(int r) {
        char text[hw::ScreenCols + 1];
        hw::screen().row_text(r, text);
        return text;
    }

    fs::path dir;
    std::unique_ptr<hw::scripted::ScriptedMachine> machine;
};

TEST_F(ReadCnf, ReadsTheThreeLinesAndLeavesTheFileOpen) {
    write_cnf("C:\\BBS\\NODE1\r\n  The Wall BBS  \r\n1\r\nignored\r\n");
    READCNF("DOOR.CNF");
    EXPECT_EQ(Session.DropFileDir, "C:\\BBS\\NODE1");
    EXPECT_EQ(Session.BbsName, "  The Wall BBS  ");
    EXPECT_EQ(Session.SkipLockCheck, 1);
    EXPECT_EQ(Session.LocalMode, 1);
    ASSERT_TRUE(kit::ConfigFile);
    EXPECT_TRUE(kit::ConfigFile->is_open());
    kit::initdoor_reset();
    EXPECT_FALSE(kit::ConfigFile);
}

// Only the whole number 1 switches the marker test off; a number that would wrap to 1 in 16 bits
// saturates instead.
TEST_F(ReadCnf, LockTestSwitch) {
    struct {
        const char* line3;
        int skip;
    } cases[] = {{"1", 1},  {" 1", 1},    {"\t1", 1},        {"1 yes", 1}, {"&H1", 1},
                 {"0", 0},  {"2", 0},     {"", 0},           {"word", 0},  {"10", 0},
                 {"-1", 0}, {"65537", 0}, {"4294967297", 0}, {"1.5", 0},   {"Y", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line3);
        kit_reset();
        write_cnf(std::string("DIR\r\nBBS\r\n") + c.line3 + "\r\n");
        READCNF("DOOR.CNF");
        EXPECT_EQ(Session.SkipLockCheck, c.skip);
    }
}

TEST_F(ReadCnf, LineFeedEndsAndNoFinalLineEnd) {
    write_cnf("DIR\nBBS\n1");
    READCNF("DOOR.CNF");
    EXPECT_EQ(Session.DropFileDir, "DIR");
    EXPECT_EQ(Session.BbsName, "BBS");
    EXPECT_EQ(Session.SkipLockCheck, 1);
}

TEST_F(ReadCnf, FewerThanThreeLinesIsInputPastEnd) {
    for (const char* text : {"", "DIR\r\n", "DIR\r\nBBS\r\n",
                             "DIR\r\n\x1a"
                             "BBS\r\n1\r\n"}) {
        SCOPED_TRACE(text);
        kit_reset();
        write_cnf(text);
        int error = 0;
        try {
            READCNF("DOOR.CNF");
        } catch (const hw::DosError& e) {
            error = e.number;
        }
        EXPECT_EQ(error, hw::err::InputPastEnd);
    }
}

TEST_F(ReadCnf, MissingFileShowsItsNameWaitsAndEnds) {
    Session.LocalMode = 0; // nothing may go to the line while the message shows
    hw::Ending how = hw::Ending::None;
    try {
        READCNF("DOOR.CNF");
    } catch (const hw::ProcessEnd& e) {
        how = e.how;
    }
    EXPECT_EQ(how, hw::Ending::StartupFailure);
    EXPECT_EQ(Session.LocalMode, 1);
    EXPECT_EQ(row_text(2).substr(0, 24), "Could Not Read DOOR.CNF ");
    EXPECT_EQ(row_text(0), std::string(80, ' '));
    // The name stands alone: no line end after it, so the cursor stays right behind it.
    EXPECT_EQ(hw::screen().row, 2);
    EXPECT_EQ(hw::screen().col, 23);
    EXPECT_EQ(row_text(3), std::string(80, ' '));
    // WAIT(5) on whole-second readings: between 4 and 5 seconds of the clock.
    EXPECT_GE(machine->now_ms(), 4000);
    EXPECT_LE(machine->now_ms(), 5000);
    EXPECT_TRUE(machine->line.sent.empty());
    EXPECT_FALSE(kit::ConfigFile);
}

} // namespace
