// DOOR32.SYS, DORINFOn.DEF and CHAIN.TXT as the BBS packages write them, read by READDROP into
// the session record, and the choice among the four drop files.
#include "scrawlix/dropfile.h"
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

namespace {

namespace fs = std::filesystem;
using kit_test::error_number_of;

// Lines joined by `end`, with the final end too unless `final_end` is false.
std::string lines(std::initializer_list<const char*> each, const std::string& end = "\r\n",
                  bool final_end = true) {
    std::string text;
    size_t i = 0;
    for (const char* line : each) {
        text += line;
        if (++i < each.size() || final_end) text += end;
    }
    return text;
}

// DOOR32.SYS of a socket door, as each package writes it: the comm type, the socket, the rate,
// the package on line 4, the record number, the real name, the alias, the security level, the
// minutes, the emulation and the node.
const std::string SynchronetDoor32 = lines(
    {"2", "7", "115200", "Synchronet 3.20a", "14", "Jane Smith", "Jaybird", "50", "45", "1", "3"},
    "\n");
const std::string MysticDoor32 = lines(
    {"2", "9", "38400", "Mystic BBS v1.12 A48", "2", "BOB JONES", "Bobby", "20", "120", "1", "1"});
const std::string WwivDoor32 =
    lines({"2", "11", "57600", "WWIV 5.7", "1", "Sysop", "Sysop", "255", "600", "1", "2"});
const std::string TalismanDoor32 =
    lines({"2", "12", "38400", "Talisman v0.53", "3", "Ann Other", "annie", "10", "30", "0", "4"},
          "\n", false);
const std::string MagickaDoor32 =
    lines({"2", "5", "38400", "Magicka BBS", "8", "Tom Thumb", "", "20", "60", "1", "5"}, "\n");
const std::string LocalDoor32 = lines(
    {"0", "0", "0", "Mystic BBS v1.12 A48", "1", "Sysop Name", "Sysop", "255", "32767", "1", "1"});

// DORINFO1.DEF: the BBS, the sysop's first and last name, the port, the line's settings, 0,
// the caller's first and last name, the town, the graphics, the level, the minutes, -1.
const std::string SynchronetDorinfo =
    lines({"Vertrauen", "Digital", "Man", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "SMITH",
           "ANYTOWN, CA", "1", "50", "45", "-1"});
const std::string LocalDorinfo =
    lines({"My BBS", "SYSOP", "", "COM0", "0 BAUD,N,8,1", "0", "MADONNA", "", "", "0", "255", "60"},
          "\n");

// CHAIN.TXT as the reference lists it (31 lines, a remote caller at 2400 on port 0), and a later
// form with the port's rate and the node on lines 32 and 33, LF ends, seconds with a fraction.
const std::string ReferenceChain = lines({"27",
                                          "EDITOR",
                                          "Bob Marx",
                                          "",
                                          "25",
                                          "M",
                                          "100",
                                          "10/14/91",
                                          "80",
                                          "25",
                                          "255",
                                          "0",
                                          "0",
                                          "1",
                                          "0",
                                          "86220",
                                          "C:\\WWIV\\GFILES\\",
                                          "C:\\WWIV\\DATA\\",
                                          "911022.LOG",
                                          "BBS.LOG",
                                          "2400",
                                          "0",
                                          "B.U.G. Bytes BBS",
                                          "Pat Marr",
                                          "64000",
                                          "0",
                                          "1079",
                                          "19",
                                          "2",
                                          "2",
                                          "8N1"});
const std::string LaterChain =
    lines({"3",        "Zed",      "Zed Zero",     "",           "40",        "F",       "0",
           "01/02/27", "80",       "24",           "30",         "0",         "0",       "0",
           "1",        "1799.500", "/bbs/gfiles/", "/bbs/data/", "today.log", "bbs.log", "KB",
           "0",        "Home BBS", "The Sysop",    "3600",       "10",        "0",       "0",
           "0",        "0",        "8N1",          "38400",      "7"},
          "\n");

class DropFiles : public kit_test::DropDir {
protected:
    void write(const std::string& name, const std::string& bytes) { write_raw(bytes, name); }
};

TEST_F(DropFiles, Door32OfEachPackageFillsTheRecord) {
    struct Case {
        const char* package;
        std::string text;
        long handle;
        bool telnet;
        const char* user;
        const char* first;
        const char* alias;
        int level, minutes, graphics, node;
        long rate;
    };
    const Case cases[] = {
        {"Synchronet", SynchronetDoor32, 7, false, "Jane Smith", "Jane", "Jaybird", 50, 45, 1, 3,
         115200},
        {"Mystic", MysticDoor32, 9, true, "BOB JONES", "Bob", "Bobby", 20, 120, 1, 1, 38400},
        {"WWIV", WwivDoor32, 11, true, "Sysop", "Sysop", "Sysop", 255, 600, 1, 2, 57600},
        {"Talisman", TalismanDoor32, 12, true, "Ann Other", "Ann", "annie", 10, 30, 0, 4, 38400},
        {"Magicka", MagickaDoor32, 5, true, "Tom Thumb", "Tom", "", 20, 60, 1, 5, 38400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        kit_reset();
        Session.DropFileDir = dir.string();
        // Linux packages write the name in lower case.
        write("door32.sys", c.text);
        ASSERT_EQ(READDROP(), 0);
        EXPECT_EQ(kit::DropFile.kind, kit::DropKind::Door32Sys);
        EXPECT_EQ(kit::DropFile.comm_type, 2);
        EXPECT_EQ(kit::DropFile.handle, c.handle);
        EXPECT_EQ(kit::DropFile.telnet, c.telnet);
        EXPECT_EQ(Session.ComPort, 1);
        EXPECT_EQ(Session.LocalMode, 0);
        EXPECT_EQ(Session.UserName, c.user);
        EXPECT_EQ(Session.FirstName, c.first);
        EXPECT_EQ(Session.Alias, c.alias);
        EXPECT_EQ(Session.SecurityLevel, c.level);
        EXPECT_EQ(Session.MinutesLeft, c.minutes);
        EXPECT_EQ(Session.GraphicsMode, c.graphics);
        EXPECT_EQ(Session.NodeNumber, c.node);
        EXPECT_EQ(Session.DteRate, c.rate);
        // What DOOR32.SYS has no line for stays as the record starts: no page prompts.
        EXPECT_EQ(Session.PageLength, 0);
        EXPECT_EQ(Session.SysopName, "");
    }
}

TEST_F(DropFiles, Door32LocalAndSerialAndEmulations) {
    write("DOOR32.SYS", LocalDoor32);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.ComPort, 0);
    EXPECT_EQ(Session.LocalMode, 1);
    EXPECT_EQ(Session.MinutesLeft, 32767);

    const std::pair<const char*, int> emulations[] = {
        {"0", 0}, {"1", 1}, {"2", 0}, {"3", 1}, {"4", 1}};
    for (const auto& [emulation, graphics] : emulations) {
        SCOPED_TRACE(emulation);
        kit_reset();
        Session.DropFileDir = dir.string();
        write("DOOR32.SYS",
              lines({"1", "3", "19200", "Some BBS", "1", "A B", "a", "1", "9", emulation, "1"}));
        ASSERT_EQ(READDROP(), 0);
        EXPECT_EQ(Session.ComPort, 1); // the serial port COM1 is wired to
        EXPECT_EQ(Session.DteRate, 19200);
        EXPECT_EQ(Session.GraphicsMode, graphics);
    }
}

TEST_F(DropFiles, PackagesThatUndoTelnetThemselves) {
    const std::pair<const char*, bool> packages[] = {
        {"Synchronet 3.20a", false}, {"SYNCHRONET BBS 3.19", false}, {"ENiGMA 1/2 v0.0.14", false},
        {"  synchronet", false},     {"Mystic BBS v1.12", true},     {"WWIV 5.7", true},
        {"Talisman v0.53", true},    {"Magicka BBS", true},          {"", true},
    };
    for (const auto& [package, telnet] : packages)
        EXPECT_EQ(kit::package_speaks_telnet(package), telnet) << package;
}

TEST_F(DropFiles, DorinfoAsPackagesWriteIt) {
    write("DORINFO1.DEF", SynchronetDorinfo);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(kit::DropFile.kind, kit::DropKind::DorInfo);
    EXPECT_EQ(Session.ComPort, 1);
    EXPECT_EQ(Session.LocalMode, 0);
    EXPECT_EQ(Session.BaudRate, 38400);
    EXPECT_EQ(Session.DteRate, 38400);
    EXPECT_EQ(Session.DataBits, 8);
    EXPECT_EQ(Session.SysopName, "Digital Man");
    EXPECT_EQ(Session.UserName, "JOHN SMITH");
    EXPECT_EQ(Session.FirstName, "John");
    EXPECT_EQ(Session.LastName, "Smith");
    EXPECT_EQ(Session.CallingFrom, "ANYTOWN, CA");
    EXPECT_EQ(Session.GraphicsMode, 1);
    EXPECT_EQ(Session.SecurityLevel, 50);
    EXPECT_EQ(Session.MinutesLeft, 45);
    EXPECT_EQ(Session.NodeNumber, 1);

    // A local logon of one name, twelve lines with LF ends, for node 4.
    fs::remove(dir / "DORINFO1.DEF");
    kit_reset();
    Session.DropFileDir = dir.string();
    write("dorinfo4.def", LocalDorinfo);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.ComPort, 0);
    EXPECT_EQ(Session.LocalMode, 1);
    EXPECT_EQ(Session.UserName, "MADONNA");
    EXPECT_EQ(Session.FirstName, "Madonna");
    EXPECT_EQ(Session.LastName, "");
    EXPECT_EQ(Session.SysopName, "SYSOP");
    EXPECT_EQ(Session.GraphicsMode, 0);
    EXPECT_EQ(Session.NodeNumber, 4);
}

TEST_F(DropFiles, ChainAsPackagesWriteIt) {
    write("CHAIN.TXT", ReferenceChain);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(kit::DropFile.kind, kit::DropKind::ChainTxt);
    EXPECT_EQ(Session.UserRecordNo, 27);
    EXPECT_EQ(Session.Alias, "EDITOR");
    EXPECT_EQ(Session.UserName, "Bob Marx");
    EXPECT_EQ(Session.FirstName, "Bob");
    EXPECT_EQ(Session.LastName, "Marx");
    EXPECT_EQ(Session.LastCallDate, "10/14/91");
    EXPECT_EQ(Session.PageLength, 25);
    EXPECT_EQ(Session.SecurityLevel, 255);
    EXPECT_EQ(Session.GraphicsMode, 1);
    EXPECT_EQ(Session.MinutesLeft, 1437); // 86220 seconds
    EXPECT_EQ(Session.BaudRate, 2400);
    EXPECT_EQ(Session.ComPort, 1); // remote, port written as 0
    EXPECT_EQ(Session.SysopName, "Pat Marr");
    EXPECT_EQ(Session.UploadK, 1079);
    EXPECT_EQ(Session.Uploads, 19);
    EXPECT_EQ(Session.DownloadK, 2);
    EXPECT_EQ(Session.Downloads, 2);
    EXPECT_EQ(Session.DataBits, 8);
    EXPECT_EQ(Session.NodeNumber, 0);

    fs::remove(dir / "CHAIN.TXT");
    kit_reset();
    Session.DropFileDir = dir.string();
    write("chain.txt", LaterChain);
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(Session.ComPort, 0); // KB: a local logon
    EXPECT_EQ(Session.LocalMode, 1);
    EXPECT_EQ(Session.GraphicsMode, 0);
    EXPECT_EQ(Session.MinutesLeft, 30); // 1799.5 seconds: 29.99 minutes
    EXPECT_EQ(Session.DteRate, 38400);
    EXPECT_EQ(Session.NodeNumber, 7);
}

TEST_F(DropFiles, ChoiceOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        kit::DropKind kind;
        int node;
    };
    const std::string door_sys =
        "COM1:\r\n2400\r\n8\r\n1\r\nN\r\nY\r\nN\r\nY\r\nY\r\nA B\r\nX\r\n\r\n\r\n\r\n10\r\n1\r\n"
        "01/01/27\r\n600\r\n10\r\nGR\r\n24\r\nN\r\n1\r\n1\r\n01/01/99\r\n1\r\nZ\r\n0\r\n0\r\n0\r\n"
        "0\r\n";
    const Case cases[] = {
        {{{"DOOR.SYS", door_sys}, {"DOOR32.SYS", MysticDoor32}}, kit::DropKind::DoorSys, 0},
        {{{"door32.sys", MysticDoor32}, {"DORINFO1.DEF", SynchronetDorinfo}},
         kit::DropKind::Door32Sys,
         0},
        {{{"CHAIN.TXT", ReferenceChain}, {"DorInfo2.Def", SynchronetDorinfo}},
         kit::DropKind::DorInfo,
         2},
        {{{"DORINFO7.DEF", SynchronetDorinfo}, {"DORINFO3.DEF", SynchronetDorinfo}},
         kit::DropKind::DorInfo,
         3},
        {{{"Chain.Txt", ReferenceChain}}, kit::DropKind::ChainTxt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.front().first);
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
        for (const auto& [name, text] : c.files) write(name, text);
        kit_reset();
        Session.DropFileDir = dir.string();
        ASSERT_EQ(READDROP(), 0);
        EXPECT_EQ(kit::DropFile.kind, c.kind);
        EXPECT_EQ(kit::DropFile.node, c.node);
    }

    // DOOR.CNF naming the door directory: door.sys there linked to the DOOR32.SYS beside it is
    // that DOOR32.SYS; a door.sys of its own is a DOOR.SYS.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    write("DOOR32.SYS", MysticDoor32);
    fs::create_symlink("DOOR32.SYS", dir / "door.sys");
    kit_reset();
    Session.DropFileDir = dir.string();
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(kit::DropFile.kind, kit::DropKind::Door32Sys);
    EXPECT_EQ(Session.UserName, "BOB JONES");
    fs::remove(dir / "door.sys");
    write("door.sys", door_sys);
    kit_reset();
    Session.DropFileDir = dir.string();
    ASSERT_EQ(READDROP(), 0);
    EXPECT_EQ(kit::DropFile.kind, kit::DropKind::DoorSys);

    // None of the four: the reader reports the file missing and changes nothing.
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
    write("DORINFO.DEF", SynchronetDorinfo);
    write("DOOR32.TXT", MysticDoor32);
    kit_reset();
    Session.DropFileDir = dir.string();
    EXPECT_EQ(READDROP(), 1);
    EXPECT_EQ(Session.UserName, "");
}

TEST_F(DropFiles, BrokenFilesAreTheStartUpErrorOfABrokenDropFile) {
    const std::string door_sys_text = "COM1:\r\n2400\r\n8\r\n1\r\nN\r\nY\r\nN\r\nY\r\nY\r\n"
                                      "A B\r\nX\r\n\r\n\r\n\r\n10\r\n";
    const std::pair<const char*, std::string> broken[] = {
        {"DOOR32.SYS", lines({"2", "7", "115200", "Synchronet 3.20a", "14", "Jane Smith", "Jaybird",
                              "50", "45", "1"})}, // 10 lines
        {"DOOR32.SYS", ""},                       // empty
        {"DOOR32.SYS", door_sys_text},            // a DOOR.SYS
        {"DOOR32.SYS", lines({"3", "7", "115200", "X", "14", "J", "J", "50", "45", "1", "3"})},
        {"DOOR32.SYS", lines({"2", "seven", "115200", "X", "1", "J", "J", "5", "4", "1", "3"})},
        {"DOOR32.SYS", lines({"2", "7", "115200", "X", "1", "J", "J", "5", "", "1", "3"})},
        {"DOOR32.SYS", lines({"2", "7", "115200", "X", "1", "J", "J", "5", "45", "9", "3"})},
        {"DORINFO1.DEF", MysticDoor32}, // line 4 no COM
        {"DORINFO1.DEF",
         lines({"BBS", "A", "B", "COM1", "FAST,N,8,1", "0", "C", "D", "E", "1", "5", "60"})},
        {"DORINFO1.DEF", lines({"BBS", "A", "B", "COM1", "2400 BAUD,N,8,1", "0", "C", "D"})},
        {"CHAIN.TXT", lines({"27", "EDITOR", "Bob Marx", "", "25", "M", "100"})},
        {"CHAIN.TXT", SynchronetDorinfo},
    };
    for (const auto& [name, text] : broken) {
        SCOPED_TRACE(name + (": " + text.substr(0, 30)));
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
        write(name, text);
        kit_reset();
        Session.DropFileDir = dir.string();
        std::string detail;
        try {
            READDROP();
            ADD_FAILURE() << "read without an error";
        } catch (const hw::DosError& e) {
            EXPECT_EQ(e.number, hw::err::InputPastEnd);
            detail = e.detail;
        }
        EXPECT_NE(detail.find("is broken"), std::string::npos) << detail;
    }
}

TEST_F(DropFiles, RereadOfDoorSysTakesTheNameAndGraphicsOfItsKind) {
    struct Case {
        const char* name;
        std::string text;
        const char* user;
        const char* graphics;
    };
    const Case cases[] = {
        {"DOOR32.SYS", TalismanDoor32, "Ann Other", "NG"},
        {"DORINFO1.DEF", SynchronetDorinfo, "JOHN SMITH", "GR"},
        {"CHAIN.TXT", ReferenceChain, "Bob Marx", "GR"},
    };
    // The BBS's directory apart from the door's, where door.sys would be DOOR.SYS itself.
    fs::create_directories(dir / "drop");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir / "drop")) fs::remove(entry.path());
        write("drop/" + std::string(c.name), c.text);
        write("door.sys", c.text);
        kit_reset();
        Session.DropFileDir = (dir / "drop").string();
        ASSERT_EQ(READDROP(), 0);
        std::string user, graphics;
        kit::reread_names(kit::DropFile.kind, "door.sys", user, graphics);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(graphics, c.graphics);
    }
    // No door.sys beside the door: the names come from the drop file start-up read.
    fs::remove(dir / "door.sys");
    {
        std::string user, graphics;
        kit::reread_names(kit::DropFile.kind, "door.sys", user, graphics);
        EXPECT_EQ(user, "Bob Marx");
        EXPECT_EQ(graphics, "GR");
    }
    // A door.sys cut short is broken as the file start-up read would be.
    write("door.sys", "27\r\nEDITOR\r\n");
    EXPECT_EQ(error_number_of([] {
                  std::string user, graphics;
                  kit::reread_names(kit::DropFile.kind, "door.sys", user, graphics);
              }),
              hw::err::InputPastEnd);
}

TEST_F(DropFiles, NamesOfTheFourKinds) {
    const std::tuple<const char*, bool, kit::DropKind, int> names[] = {
        {"DOOR.SYS", true, kit::DropKind::DoorSys, 0},
        {"door32.sys", true, kit::DropKind::Door32Sys, 0},
        {"Dorinfo1.def", true, kit::DropKind::DorInfo, 1},
        {"DORINFO9.DEF", true, kit::DropKind::DorInfo, 9},
        {"CHAIN.TXT", true, kit::DropKind::ChainTxt, 0},
        {"DORINFO0.DEF", false, kit::DropKind::DoorSys, 0},
        {"DORINFO10.DEF", false, kit::DropKind::DoorSys, 0},
        {"DOOR32.SYS.bak", false, kit::DropKind::DoorSys, 0},
        {"PCBOARD.SYS", false, kit::DropKind::DoorSys, 0},
    };
    for (const auto& [name, known, kind, node] : names) {
        kit::DropKind k = kit::DropKind::DoorSys;
        int n = 0;
        EXPECT_EQ(kit::drop_kind_of_name(name, k, n), known) << name;
        if (known) {
            EXPECT_EQ(k, kind) << name;
            EXPECT_EQ(n, node) << name;
        }
    }
}

} // namespace
