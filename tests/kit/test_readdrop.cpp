// The DOOR.SYS reader against real files in a scratch door directory.
#include "scrawlix/initdoor.h"
#include "scrawlix/session.h"

#include "drop_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kit_test::error_number_of;

// Every line of the long form set to something the reader must carry over; line 33 (the
// BBS main directory) is filled in by the fixture.
std::vector<std::string> long_form() {
    return {
        "COM1:",
        "2400",
        "8",
        "1",
        "N",
        "Y",
        "N",
        "Y",
        "N",
        "JOHN Q PUBLIC",
        "SPRINGFIELD, IL",
        "555-1234",
        "555-5678",
        "SECRET",
        "10",
        "42",
        "12/20/26",
        "3600",
        "60",
        "GR",
        "24",
        "Y",
        "1,2,3",
        "1",
        "12/31/99",
        "17",
        "Z",
        "5",
        "7",
        "100",
        "9999",
        "01/01/70",
        "",
        "",
        "JANE DOE",
        "JQP",
        "01:00",
        "Y",
        "Y",
        "Y",
        "7",
        "15",
        "12/19/26",
        "09:05",
        "08:00",
        "99",
        "3",
        "512",
        "1024",
        "a comment",
        "4",
        "2",
    };
}

class ReadDrop : public kit_test::DropDir {
protected:
    void SetUp() override {
        DropDir::SetUp();
        lines = long_form();
        lines[32] = dir.string();
        lines[33] = (dir / "GEN").string();
    }

    // The first `count` lines of `lines`, each ended by `end`; the last one without its end
    // when `final_end` is false.
    void write_drop(size_t count, const std::string& end = "\r\n", bool final_end = true) {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            text += i < lines.size() ? lines[i] : "extra line " + std::to_string(i + 1);
            if (i + 1 < count || final_end) text += end;
        }
        write_raw(text);
    }
    void write_marker(const std::string& name = "DUMMYLOK.DAT") { write_raw("", name); }

    std::vector<std::string> lines;
};

TEST_F(ReadDrop, LongFormFillsEveryField) {
    write_drop(52);
    ASSERT_EQ(READDROP(), 0);
    const SessionRecord& s = Session;
    EXPECT_EQ(s.ComPort, 1);
    EXPECT_EQ(s.LocalMode, 0);
    EXPECT_EQ(s.BaudRate, 2400);
    EXPECT_EQ(s.DataBits, 8);
    EXPECT_EQ(s.NodeNumber, 1);
    EXPECT_EQ(s.DteRate, 2400);
    EXPECT_EQ(s.ScreenDisplay, 1);
    EXPECT_EQ(s.PrinterToggle, 0);
    EXPECT_EQ(s.PageBell, 1);
    EXPECT_EQ(s.CallerAlarm, 0);
    EXPECT_EQ(s.UserName, "JOHN Q PUBLIC");
    EXPECT_EQ(s.FirstName, "John");
    EXPECT_EQ(s.LastName, "Q public");
    EXPECT_EQ(s.CallingFrom, "SPRINGFIELD, IL");
    EXPECT_EQ(s.HomePhone, "555-1234");
    EXPECT_EQ(s.BusinessPhone, "555-5678");
    EXPECT_EQ(s.Password, "SECRET");
    EXPECT_EQ(s.SecurityLevel, 10);
    EXPECT_EQ(s.TimesOn, 42);
    EXPECT_EQ(s.LastCallDate, "12/20/26");
    EXPECT_EQ(s.MinutesLeft, 60);
    EXPECT_EQ(s.GraphicsMode, 1);
    EXPECT_EQ(s.PageLength, 24);
    EXPECT_EQ(s.ExpertMode, 1);
    EXPECT_EQ(s.ExpirationDate, "12/31/99");
    EXPECT_EQ(s.UserRecordNo, 17);
    EXPECT_EQ(s.Uploads, 5);
    EXPECT_EQ(s.Downloads, 7);
    EXPECT_EQ(s.DailyDownloadK, 100);
    EXPECT_EQ(s.MaxDailyDownloadK, 9999);
    EXPECT_EQ(s.BirthDate, "01/01/70");
    EXPECT_EQ(s.MainDir, dir.string());
    EXPECT_EQ(s.GenDir, (dir / "GEN").string());
    EXPECT_EQ(s.SysopName, "JANE DOE");
    EXPECT_EQ(s.Alias, "JQP");
    EXPECT_EQ(s.EventTime, "01:00");
    EXPECT_EQ(s.TimeAdjust, 15);
    EXPECT_EQ(s.LastScanDate, "12/19/26");
    EXPECT_EQ(s.MaxDailyFiles, 99);
    EXPECT_EQ(s.FilesToday, 3);
    EXPECT_EQ(s.UploadK, 512);
    EXPECT_EQ(s.DownloadK, 1024);
    EXPECT_EQ(s.DoorsOpened, 4);
    EXPECT_EQ(s.MessagesLeft, 2);
}

TEST_F(ReadDrop, MissingFileChangesNothing) {
    Session.LocalMode = 1;
    Session.ComPort = 7;
    Session.UserName = "before";
    EXPECT_EQ(READDROP(), 1);
    EXPECT_EQ(Session.LocalMode, 1);
    EXPECT_EQ(Session.ComPort, 7);
    EXPECT_EQ(Session.UserName, "before");
}

TEST_F(ReadDrop, PathIsTheConfiguredDirectoryWithItsCaseOrSlashesAsWritten) {
    // Linux BBSes write the drop file in lower case; the directory may use either separator.
    lines.resize(35);
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    write_raw(text, "door.sys");
    EXPECT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.UserName, "JOHN Q PUBLIC");
}

// How long the file is, whether DUMMYLOK.DAT lies in the main directory and whether DOOR.CNF
// switched the test off decide the node number; fields of lines not reached keep what they held.
struct FormCase {
    const char* name;
    size_t line_count;
    const char* line40;
    const char* marker; // file name written in the main directory, or nullptr
    int skip_lock_check;
    int node;
    bool long_fields_read; // lines 42 to 52 reached
};

class ReadDropForms : public ReadDrop, public ::testing::WithParamInterface<FormCase> {};

TEST_P(ReadDropForms, NodeNumberAndLongFields) {
    const FormCase& c = GetParam();
    lines[39] = c.line40;
    write_drop(c.line_count);
    if (c.marker) write_marker(c.marker);
    Session.SkipLockCheck = static_cast<Int>(c.skip_lock_check);
    Session.TimeAdjust = 99;
    Session.MessagesLeft = 98;
    Session.Alias = "kept";

    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.NodeNumber, c.node);
    EXPECT_EQ(Session.Alias, c.line_count >= 36 ? "JQP" : "kept");
    EXPECT_EQ(Session.TimeAdjust, c.long_fields_read ? 15 : 99);
    EXPECT_EQ(Session.MessagesLeft, c.long_fields_read ? 2 : 98);
    EXPECT_EQ(Session.SysopName, "JANE DOE");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReadDropForms,
    ::testing::Values(FormCase{"Short_NoMarker", 35, "Y", nullptr, 0, 0, false},
                      FormCase{"Short_Marker", 35, "Y", "DUMMYLOK.DAT", 0, 1, false},
                      FormCase{"Short_MarkerLowerCase", 35, "Y", "dummylok.dat", 0, 1, false},
                      FormCase{"Short_NoMarker_TestOff", 35, "Y", nullptr, 1, 1, false},
                      FormCase{"Lines39_NoMarker", 39, "Y", nullptr, 0, 0, false},
                      FormCase{"Lines39_Marker", 39, "Y", "DUMMYLOK.DAT", 0, 1, false},
                      FormCase{"Lines40_Y_NoMarker", 40, "Y", nullptr, 0, 1, false},
                      FormCase{"Lines40_N_Marker", 40, "N", "DUMMYLOK.DAT", 0, 0, false},
                      FormCase{"Lines40_No_TestOff", 40, "No", nullptr, 1, 0, false},
                      FormCase{"Lines40_Lowercase_n", 40, "n", nullptr, 0, 1, false},
                      FormCase{"Lines52_N", 52, "N", nullptr, 0, 0, true},
                      FormCase{"Lines52_Y", 52, "Y", nullptr, 0, 1, true},
                      FormCase{"Lines60_ExtraIgnored", 60, "Y", nullptr, 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortCase {
    const char* line1;
    int port;
    int local;
};

class ReadDropPort : public ReadDrop, public ::testing::WithParamInterface<PortCase> {};

TEST_P(ReadDropPort, FourthCharacterAlone) {
    lines[0] = GetParam().line1;
    write_drop(35);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.ComPort, GetParam().port);
    EXPECT_EQ(Session.LocalMode, GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(Ports, ReadDropPort,
                         ::testing::Values(PortCase{"COM2:", 2, 0}, PortCase{"COM0:", 0, 1},
                                           PortCase{"2", 0, 1}, PortCase{"COM", 0, 1},
                                           PortCase{"", 0, 1}, PortCase{"COM9:", 9, 0},
                                           PortCase{"COM12:", 1, 0}, PortCase{"COMX:", 0, 1},
                                           PortCase{"com2", 2, 0}));

struct RateCase {
    const char* line2;
    const char* line5;
    Long baud;
    Long dte;
};

class ReadDropRate : public ReadDrop, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ReadDropRate, PortRateRule) {
    lines[1] = GetParam().line2;
    lines[4] = GetParam().line5;
    write_drop(35);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.BaudRate, GetParam().baud);
    EXPECT_EQ(Session.DteRate, GetParam().dte);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ReadDropRate,
    ::testing::Values(RateCase{"2400", "N", 2400, 2400}, RateCase{"2400", "Y", 2400, 19200},
                      RateCase{"2400", "38400", 2400, 38400}, RateCase{"2400", "No", 2400, 2400},
                      RateCase{"2400", "Yes", 2400, 19200},
                      RateCase{"57600", "57600", 57600, 57600},
                      RateCase{"115200", "N", 115200, 115200}, RateCase{"2400", "y", 2400, 0},
                      RateCase{"2400", " 9600", 2400, 9600}, RateCase{"2400", "", 2400, 0}));

// The exact-comparison lines against the first-letter ones.
struct FlagCase {
    const char* line6;
    const char* line20;
    const char* line22;
    int screen_display, graphics, expert;
};

class ReadDropFlags : public ReadDrop, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(ReadDropFlags, EqualsAndFirstLetter) {
    const FlagCase& c = GetParam();
    lines[5] = c.line6;
    lines[19] = c.line20;
    lines[21] = c.line22;
    write_drop(35);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.ScreenDisplay, c.screen_display);
    EXPECT_EQ(Session.GraphicsMode, c.graphics);
    EXPECT_EQ(Session.ExpertMode, c.expert);
}

INSTANTIATE_TEST_SUITE_P(Flags, ReadDropFlags,
                         ::testing::Values(FlagCase{"Y", "GR", "Y", 1, 1, 1},
                                           FlagCase{"YES", "NG", "YES", 1, 0, 0},
                                           FlagCase{"y", "gr", "y", 0, 0, 0},
                                           FlagCase{" Y", "GR ", " Y", 0, 0, 0},
                                           FlagCase{"", "", "", 0, 0, 0}));

struct NameCase {
    const char* line10;
    const char* line35;
    const char* first;
    const char* last;
};

class ReadDropName : public ReadDrop, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReadDropName, SplitSubstitutedAndProperCased) {
    const NameCase& c = GetParam();
    lines[9] = c.line10;
    lines[34] = c.line35;
    write_drop(35);
    Session.LastName = "";
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.UserName, c.line10);
    EXPECT_EQ(Session.FirstName, c.first);
    EXPECT_EQ(Session.LastName, c.last);
    EXPECT_EQ(Session.SysopName, c.line35);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReadDropName,
    ::testing::Values(
        NameCase{"JOHN Q PUBLIC", "JANE DOE", "John", "Q public"},
        NameCase{"MADONNA", "JANE DOE", "Madonna", ""}, NameCase{" JOHN", "JANE DOE", "", "John"},
        NameCase{"JOHN ", "JANE DOE", "John", ""},
        NameCase{"JOHN  DOE", "JANE DOE", "John", " doe"}, NameCase{"", "JANE DOE", "", ""},
        NameCase{"o'HARA mc", "JANE DOE", "O'hara", "Mc"},
        NameCase{"\x8e"
                 "LAN VITAL",
                 "JANE DOE",
                 "\x8e"
                 "lan",
                 "Vital"},
        NameCase{"SYSOP", "JANE DOE", "Jane doe", ""},
        NameCase{"SYSOP HIMSELF", "JANE DOE", "Jane doe", "Himself"},
        NameCase{"SYSOP", "JANE DOE  ", "Jane doe", ""}, NameCase{"Sysop", "JANE DOE", "Sysop", ""},
        NameCase{"SYSOPS", "JANE DOE", "Sysops", ""}));

TEST_F(ReadDrop, SingleWordNameLeavesLastNameAsItWas) {
    lines[9] = "MADONNA";
    write_drop(35);
    Session.LastName = "Earlier";
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.LastName, "Earlier");
}

TEST_F(ReadDrop, PasswordTidied) {
    struct {
        std::string line, password;
    } cases[] = {
        {std::string("SECRET\0", 7), "SECRET"},
        {std::string("SECRET  \0", 9), "SECRET"},
        {std::string("SE\0CRET", 7), std::string("SE\0CRET", 7)},
        {"  SECRET  ", "  SECRET"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        lines[13] = c.line;
        write_drop(35);
        ASSERT_EQ(READDROP(), 0);
        EXPECT_EQ(Session.Password, c.password);
    }
}

// Each number lands in its field's range: int lines saturate at 16 bits, long lines at 32.
TEST_F(ReadDrop, NumbersSaturateAtTheirFieldsRange) {
    lines[14] = "3.5";                  // SecurityLevel, int
    lines[15] = "99999999999999999999"; // TimesOn, long
    lines[18] = "40000";                // MinutesLeft, int
    lines[20] = "&HFFFF";               // PageLength, int
    lines[25] = "&HFFFF";               // UserRecordNo, long
    lines[27] = "-99999999999";         // Uploads, long
    lines[41] = "40000";                // TimeAdjust: the drop file's int range
    lines[45] = "-40000";               // MaxDailyFiles, int
    lines[48] = "2.5";                  // DownloadK, long
    write_drop(52);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.SecurityLevel, 4);
    EXPECT_EQ(Session.TimesOn, 2147483647);
    EXPECT_EQ(Session.MinutesLeft, 32767);
    EXPECT_EQ(Session.PageLength, 32767);
    EXPECT_EQ(Session.UserRecordNo, 65535);
    EXPECT_EQ(Session.Uploads, -2147483647 - 1);
    EXPECT_EQ(Session.TimeAdjust, 32767);
    EXPECT_EQ(Session.MaxDailyFiles, -32768);
    EXPECT_EQ(Session.DownloadK, 2);
}

TEST_F(ReadDrop, ShortFileIsInputPastEnd) {
    for (size_t count : {0, 1, 10, 30}) {
        SCOPED_TRACE(count);
        write_drop(count);
        EXPECT_EQ(error_number_of([] { READDROP(); }), hw::err::InputPastEnd);
    }
}

// The original form of 31 lines (and the forms of 32 to 34 lines): read as far as they go, the
// fields of lines 32 to 35 keeping what they held. With no BBS main directory there is no
// DUMMYLOK.DAT to find, so the node number is 0; a caller named SYSOP gets the empty name of a
// sysop the file does not name.
TEST_F(ReadDrop, ThirtyOneToThirtyFourLinesAreReadAsFarAsTheyGo) {
    for (size_t count : {31, 32, 33, 34}) {
        for (const char* end : {"\r\n", "\n"}) {
            SCOPED_TRACE(std::to_string(count) + (end[0] == '\r' ? " CR LF" : " LF"));
            kit_reset();
            Session.DropFileDir = dir.string();
            lines = long_form();
            lines[32] = dir.string();
            lines[9] = "SYSOP";
            write_drop(count, end);
            write_marker();
            ASSERT_EQ(READDROP(), 0);
            EXPECT_EQ(Session.UserName, "SYSOP");
            EXPECT_EQ(Session.MinutesLeft, 60);
            EXPECT_EQ(Session.MaxDailyDownloadK, 9999); // line 31
            EXPECT_EQ(Session.BirthDate, count >= 32 ? "01/01/70" : "");
            EXPECT_EQ(Session.MainDir, count >= 33 ? dir.string() : "");
            EXPECT_EQ(Session.GenDir, "");
            EXPECT_EQ(Session.SysopName, "");
            EXPECT_EQ(Session.FirstName, "");
            EXPECT_EQ(Session.Alias, "");
            // The marker is found only where line 33 names the directory that holds it.
            EXPECT_EQ(Session.NodeNumber, count >= 33 ? 1 : 0);
            EXPECT_EQ(Session.LocalMode, 0);
        }
    }
}

TEST_F(ReadDrop, LineEndsOfEitherKindAndNoFinalEnd) {
    struct {
        const char* end;
        bool final_end;
        size_t count;
    } cases[] = {{"\n", true, 52},
                 {"\n", false, 52},
                 {"\r\n", false, 52},
                 {"\r\n", false, 35},
                 {"\n", false, 35}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.final_end ? " ended" : " open"));
        kit_reset();
        Session.DropFileDir = dir.string();
        write_drop(c.count, c.end, c.final_end);
        ASSERT_EQ(READDROP(), 0);
        EXPECT_EQ(Session.UserName, "JOHN Q PUBLIC");
        EXPECT_EQ(Session.GraphicsMode, 1);
        EXPECT_EQ(Session.SysopName, "JANE DOE");
        EXPECT_EQ(Session.MessagesLeft, c.count == 52 ? 2 : 0);
    }
}

TEST_F(ReadDrop, MixedLineEndsCountAsOneLineEach) {
    std::string text;
    for (size_t i = 0; i < 52; ++i) text += lines[i] + (i % 2 ? "\n" : "\r\n");
    write_raw(text);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.SysopName, "JANE DOE");
    EXPECT_EQ(Session.MessagesLeft, 2);
}

// Texts keep their first 32767 bytes; the rest of the line is passed over, so the next line is
// still the next field. A number line of millions of digits saturates and reads in one pass.
TEST_F(ReadDrop, LinesOfMegabytes) {
    lines[9] = std::string(3 << 20, 'A');
    lines[14] = std::string(2 << 20, '9');
    lines[15] = "-" + std::string(2 << 20, '9');
    write_drop(52);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.UserName, std::string(32767, 'A'));
    EXPECT_EQ(Session.FirstName, "A" + std::string(32766, 'a'));
    EXPECT_EQ(Session.CallingFrom, "SPRINGFIELD, IL");
    EXPECT_EQ(Session.SecurityLevel, 32767);
    EXPECT_EQ(Session.TimesOn, -2147483647 - 1);
    EXPECT_EQ(Session.MessagesLeft, 2);
}

TEST_F(ReadDrop, BinaryBytesAreReadAsText) {
    std::mt19937 random(12345);
    std::string text;
    for (int line = 0; line < 52; ++line) {
        for (int i = 0; i < 200; ++i) {
            char c = static_cast<char>(random() & 0xFF);
            if (c == '\n' || c == '\r' || c == 26) c = 'x';
            text += c;
        }
        text += "\r\n";
    }
    write_raw(text);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.UserName.size(), 200u);
    EXPECT_EQ(Session.UserName, text.substr(9 * 202, 200));
}

TEST_F(ReadDrop, CtrlZEndsTheText) {
    std::string text;
    for (size_t i = 0; i < 52; ++i) text += lines[i] + "\r\n" + (i == 20 ? "\x1a" : "");
    write_raw(text);
    EXPECT_EQ(error_number_of([] { READDROP(); }), hw::err::InputPastEnd);

    text.clear();
    for (size_t i = 0; i < 52; ++i) text += lines[i] + "\r\n" + (i == 37 ? "\x1a" : "");
    write_raw(text);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.EventTime, "01:00");
    EXPECT_EQ(Session.NodeNumber, 0); // no line 40, no marker
}

} // namespace
