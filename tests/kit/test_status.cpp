// The sysop status line as the sysop sees it: columns, colours, the cursor left alone.
#include "scrawlix/status.h"

#include "scrawlix/session.h"

#include "hw/machine/screen.h"
#include "hw/scripted/scripted_machine.h"
#include "scrawlix/machine/localcon.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr int Row24 = 23, Row25 = 24; // screen model rows count from 0

class Status : public ::testing::Test {
protected:
    void SetUp() override {
        // The scripted session starts at 09:05:30.
        machine = std::make_unique<hw::scripted::ScriptedMachine>("/");
        hw::install(machine->services());
        kit_reset();
        Session.NodeNumber = 1;
        Session.LocalMode = 1;
        Session.BaudRate = 2400;
        Session.UserName = "JOHN Q PUBLIC";
        Session.StartTimeText = "08:59";
        Session.LastCallDate = "12/20/26";
        Session.TimesOn = 42;
        Session.SecurityLevel = 10;
        Session.Uploads = 5;
        Session.Downloads = 7;
        Session.CallingFrom = "SPRINGFIELD, IL";
        Session.HomePhone = "555-1234";
        Session.BusinessPhone = "555-5678";
        Session.Password = "SECRET";
        Session.ExpirationDate = "12/31/99";
        Session.PageLength = 24;
    }
    void TearDown() override { kit_reset(); }

    static std::string row(int r) {
        char text[hw::ScreenCols + 1];
        hw::screen().row_text(r, text);
        return std::string(text, hw::ScreenCols);
    }
    static std::string padded(const std::string& text) {
        return text.size() >= 80 ? text.substr(0, 80) : text + std::string(80 - text.size(), ' ');
    }
    static bool status_rows_in_attr(uint8_t attr) {
        for (int r : {Row24, Row25})
            for (int c = 0; c < hw::ScreenCols; ++c)
                if (hw::screen().cells[r][c].attr != attr) return false;
        return true;
    }

    std::unique_ptr<hw::scripted::ScriptedMachine> machine;
};

TEST_F(Status, UserInfoView) {
    STATUS(ViewUserInfo);
    EXPECT_EQ(row(Row24),
              padded(" 1 (Local) JOHN Q PUBLIC" + std::string(17 + 26, ' ') + "08:59  09:05"));
    EXPECT_EQ(row(Row24).substr(67, 5), "08:59");
    EXPECT_EQ(row(Row24).substr(74, 5), "09:05");
    EXPECT_EQ(row(Row25),
              padded(" 12/20/26  TO = 42    Level = 10    U = 5    D = 7      [End]=Keys"));
    EXPECT_TRUE(status_rows_in_attr(0x70));
    EXPECT_EQ(Session.UserInfoShown, 1);
}

// Row 24 of the user information view, columns 1 to 11 and the name's 30 columns.
struct HeadCase {
    const char* name;
    Int node;
    Int local;
    Long baud;
    std::string user;
    std::string expected; // the row from column 1, before the padding to column 80
};

class StatusHead : public Status, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(StatusHead, Columns) {
    const HeadCase& c = GetParam();
    Session.NodeNumber = c.node;
    Session.LocalMode = c.local;
    Session.BaudRate = c.baud;
    Session.UserName = c.user;
    STATUS(ViewUserInfo);
    EXPECT_EQ(row(Row24), padded(c.expected));
}

const std::string tail = std::string(26, ' ') + "08:59  09:05";
const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";

INSTANTIATE_TEST_SUITE_P(
    Head, StatusHead,
    ::testing::Values(
        HeadCase{"Node1Local", 1, 1, 2400, "JO", " 1 (Local) JO" + std::string(28, ' ') + tail},
        HeadCase{"Node12Rate2400", 12, 0, 2400, "JO",
                 "12 ( 2400) JO" + std::string(28, ' ') + tail},
        HeadCase{"Node0Rate38400", 0, 0, 38400, "", " 0 (38400) " + std::string(30, ' ') + tail},
        HeadCase{"LocalWhateverTheRate", 1, 1, 38400, "",
                 " 1 (Local) " + std::string(30, ' ') + tail},
        HeadCase{"NegativeNode", -1, 0, 300, "", "-1 (  300) " + std::string(30, ' ') + tail},
        HeadCase{"Name30", 1, 1, 0, name30, " 1 (Local) " + name30 + tail},
        // Too wide for their room: written whole, the row moves right and ends at column 80.
        HeadCase{"Node100", 100, 1, 0, "", "100 (Local) " + std::string(30, ' ') + tail},
        HeadCase{"Rate115200", 1, 0, 115200, "", " 1 (115200) " + std::string(30, ' ') + tail},
        HeadCase{"Name40", 1, 1, 0, name30 + "4567890123",
                 " 1 (Local) " + name30 + "4567890123" + tail}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Status, UserInfoSecondRowNumbers) {
    Session.TimesOn = 0;
    Session.SecurityLevel = -1;
    Session.Uploads = 2147483647;
    Session.Downloads = -2147483647 - 1;
    Session.LastCallDate = "";
    STATUS(ViewUserInfo);
    EXPECT_EQ(row(Row25), padded("   TO = 0    Level =-1    U = 2147483647    D =-2147483648"
                                 "      [End]=Keys"));
}

TEST_F(Status, KeysHelpView) {
    STATUS(ViewKeysHelp);
    const std::string top =
        "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat";
    const std::string bottom =
        "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time";
    ASSERT_EQ(top.size(), 71u);
    ASSERT_EQ(bottom.size(), 71u);
    EXPECT_EQ(row(Row24), padded(top));
    EXPECT_EQ(row(Row25), padded(bottom));
    EXPECT_EQ(hw::screen().cells[Row25][61].glyph, 24);
    EXPECT_EQ(hw::screen().cells[Row25][62].glyph, 25);
    EXPECT_TRUE(status_rows_in_attr(0x70));
    EXPECT_EQ(Session.UserInfoShown, 0);
}

TEST_F(Status, CallerView) {
    STATUS(ViewCaller);
    EXPECT_EQ(row(Row24), padded(" SPRINGFIELD, IL" + std::string(14, ' ') +
                                 "   Home : 555-1234   Bus : 555-5678"));
    EXPECT_EQ(row(Row24).substr(40, 8), "555-1234");
    EXPECT_EQ(row(Row25),
              padded(" Pwrd : ******           Subscription : 12/31/99       Page : 24"));
    EXPECT_TRUE(status_rows_in_attr(0x70));
    EXPECT_EQ(Session.UserInfoShown, 0);
}

TEST_F(Status, PasswordMasked) {
    struct {
        std::string password, shown; // columns 9 to 20, and what follows at once
    } cases[] = {
        {"ABCDE", "*****       "},
        {"", "            "},
        {std::string("A\0B", 3), "***         "},
        {"ABCDEFGHIJKL", "************"},
        {"ABCDEFGHIJKLMNOP", "****************"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Session.Password = c.password;
        STATUS(ViewCaller);
        EXPECT_EQ(row(Row25),
                  padded(" Pwrd : " + c.shown + "     Subscription : 12/31/99       Page : 24"));
    }
}

TEST_F(Status, CallerViewTextsPastColumn80AreDropped) {
    Session.CallingFrom = std::string(40, 'P');
    Session.HomePhone = std::string(5000, '1');
    Session.ExpirationDate = std::string(100, 'E');
    Session.PageLength = -3;
    STATUS(ViewCaller);
    EXPECT_EQ(row(Row24), " " + std::string(40, 'P') + "   Home : " + std::string(29, '1'));
    EXPECT_EQ(row(Row25), " Pwrd : ******           Subscription : " + std::string(40, 'E'));
    EXPECT_TRUE(status_rows_in_attr(0x70));

    Session.ExpirationDate = "";
    STATUS(ViewCaller);
    EXPECT_EQ(row(Row25), padded(" Pwrd : ******           Subscription :        Page :-3"));
}

// Every view starts from two blank rows: nothing of a longer view is left behind.
TEST_F(Status, SwitchingViewsClearsAndFollowsTheFlag) {
    Session.CallingFrom = std::string(200, 'X');
    Session.HomePhone = std::string(200, '9');
    STATUS(ViewCaller);
    EXPECT_EQ(Session.UserInfoShown, 0);
    STATUS(ViewUserInfo);
    EXPECT_EQ(Session.UserInfoShown, 1);
    STATUS(ViewKeysHelp);
    EXPECT_EQ(Session.UserInfoShown, 0);
    EXPECT_EQ(row(Row24).substr(71), std::string(9, ' '));
    EXPECT_EQ(row(Row25).substr(71), std::string(9, ' '));
    STATUS(ViewUserInfo);
    EXPECT_EQ(Session.UserInfoShown, 1);
    EXPECT_EQ(row(Row24).substr(0, 24), " 1 (Local) JOHN Q PUBLIC");
}

TEST_F(Status, OutputWindowAndCursorUntouched) {
    LOCALWRITE("\x1b[0;1;33mline one\r\nline tw");
    const int cursor_row = hw::screen().row, cursor_col = hw::screen().col;
    hw::Cell before[23][80];
    for (int r = 0; r < 23; ++r)
        for (int c = 0; c < 80; ++c) before[r][c] = hw::screen().cells[r][c];

    for (int view : {ViewUserInfo, ViewKeysHelp, ViewCaller, ViewUserInfo}) {
        SCOPED_TRACE(view);
        STATUS(view);
        EXPECT_EQ(hw::screen().row, cursor_row);
        EXPECT_EQ(hw::screen().col, cursor_col);
        for (int r = 0; r < 23; ++r)
            for (int c = 0; c < 80; ++c) ASSERT_EQ(hw::screen().cells[r][c], before[r][c]);
    }
    LOCALWRITE("o");
    EXPECT_EQ(row(1).substr(0, 9), "line two ");
}

TEST_F(Status, ClockIsTakenAtEachCall) {
    STATUS(ViewUserInfo);
    EXPECT_EQ(row(Row24).substr(74, 5), "09:05");
    machine->advance_to(2 * 60 * 1000); // 09:07:30
    STATUS(ViewUserInfo);
    EXPECT_EQ(row(Row24).substr(74, 5), "09:07");
    EXPECT_EQ(row(Row24).substr(67, 5), "08:59");
}

TEST_F(Status, UnknownViewLeavesBlankRows) {
    STATUS(ViewUserInfo);
    STATUS(3);
    EXPECT_EQ(row(Row24), std::string(80, ' '));
    EXPECT_EQ(row(Row25), std::string(80, ' '));
    EXPECT_TRUE(status_rows_in_attr(0x70));
    EXPECT_EQ(Session.UserInfoShown, 1);
}

} // namespace
