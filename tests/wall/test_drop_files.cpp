// Drop files in the shapes BBS packages write them, each run through start-up to the pause:
// the line opened as the file says, the status bar filled from it.
#include "support/harness.h"

#include "scrawlix/session.h"

#include <gtest/gtest.h>

#include <filesystem>

using harness::DoorRun;
using harness::Outcome;

namespace {

struct DropFile {
    const char* shape;
    std::string text;
    int port;           // the COM port opened, 0 for none
    int32_t rate;       // the rate the line runs at
    const char* status; // the start of status row 24
    int16_t minutes;
    int16_t graphics;
    int16_t node;
};

// The classic 52-line form, CR LF, a modem caller on COM2 with the port locked at 19200.
const std::string classic52 =
    "COM2:\r\n2400\r\n8\r\n3\r\nY\r\nY\r\nN\r\nY\r\nY\r\nMARY SMITH\r\nSPRINGFIELD, IL\r\n"
    "217-555-0101\r\n217-555-0102\r\nPASSWORD\r\n50\r\n17\r\n11/30/26\r\n2700\r\n45\r\nGR\r\n"
    "24\r\nN\r\n1,2,3,4,5,6,7\r\n1\r\n12/31/99\r\n12\r\nZ\r\n3\r\n14\r\n0\r\n9999\r\n"
    "01/02/80\r\nC:\\BBS\r\nC:\\BBS\\GEN\r\nSYSOP NAME\r\nMARY\r\n02:00\r\nY\r\nY\r\nY\r\n"
    "14\r\n0\r\n11/30/26\r\n10:00\r\n09:00\r\n50\r\n0\r\n120\r\n340\r\nA regular\r\n5\r\n"
    "9\r\n";

// A Linux BBS over telnet: LF line ends, 57600 on lines 2 and 5, COM1, no final line end.
const std::string linux57600 =
    "COM1:\n57600\n8\n2\n57600\nY\nN\nY\nY\nBob Jones\nThe Internet\n000-000-0000\n"
    "000-000-0000\n\n20\n5\n12/21/26\n5400\n90\nGR\n25\nN\n1\n1\n01/01/00\n3\nZ\n0\n0\n0\n"
    "1000\n01/01/90\n/home/bbs\n/home/bbs/gen\nThe Sysop\nbob\n00:00\nY\nY\nY\n7\n0\n"
    "12/21/26\n12:00\n11:00\n100\n0\n0\n0\n\n1\n0";

// The 35-line short form of a local sysop login, no graphics, no record-locking marker.
const std::string short35 =
    "COM0:\r\n0\r\n8\r\n1\r\nN\r\nY\r\nN\r\nY\r\nY\r\nSYSOP\r\nLocal\r\n\r\n\r\n\r\n255\r\n"
    "100\r\n12/22/26\r\n32767\r\n32767\r\nNG\r\n0\r\nY\r\n1\r\n1\r\n00/00/00\r\n1\r\nZ\r\n"
    "0\r\n0\r\n0\r\n0\r\n00/00/00\r\nC:\\NOWHERE\r\nC:\\NOWHERE\r\nJANE DOE\r\n";

// The original form of 31 lines, as several BBS packages still write it: a modem caller on COM1
// with the port locked at 38400, CR LF. Lines 32 to 35 are not there: no sysop name, no BBS
// directory, so no DUMMYLOK.DAT and node 0.
const std::string original31 =
    "COM1:\r\n14400\r\n8\r\n2\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nTOM THUMB\r\nDALLAS, TX\r\n"
    "214-555-0199\r\n214-555-0198\r\nHUSH\r\n30\r\n8\r\n12/18/26\r\n1800\r\n30\r\nGR\r\n"
    "23\r\nN\r\n1\r\n1\r\n01/01/99\r\n44\r\nX\r\n1\r\n2\r\n0\r\n5000\r\n";

// The same form with LF line ends and no final one, for a local logon.
const std::string original31Lf =
    "COM0:\n0\n8\n1\nN\nY\nN\nN\nN\nANN LOCAL\nConsole\n\n\n\n255\n3\n12/21/26\n7200\n"
    "120\nNG\n24\nY\n1\n1\n00/00/00\n1\nZ\n0\n0\n0\n0";

// The 31 lines padded with four empty lines to the 35-line form.
const std::string padded31 = original31 + "\r\n\r\n\r\n\r\n";

} // namespace

TEST(DropFiles, PackagesShapesStartTheSessionTheyDescribe) {
    const DropFile files[] = {
        {"classic 52 lines", classic52, 2, 19200, " 3 ( 2400) MARY SMITH", 45, 1, 3},
        {"Linux LF at 57600", linux57600, 1, 57600, " 2 (57600) Bob Jones", 90, 1, 2},
        {"short local form", short35, 0, 0, " 0 (Local) SYSOP", 32767, 0, 0},
        {"31 lines, CR LF", original31, 1, 38400, " 0 (14400) TOM THUMB", 30, 1, 0},
        {"31 lines, LF alone", original31Lf, 0, 0, " 0 (Local) ANN LOCAL", 120, 0, 0},
        {"31 lines padded with empty lines", padded31, 1, 38400, " 0 (14400) TOM THUMB", 30, 1, 0},
    };
    for (const DropFile& f : files) {
        DoorRun door;
        door.write_drop = false;
        door.dir.write("DOOR.SYS", f.text);
        if (f.port)
            door.machine.caller_at(5000, "x");
        else
            door.machine.type_at(5000, "x");
        Outcome out = door.run();
        SCOPED_TRACE(f.shape);
        EXPECT_EQ(out.how, hw::Ending::Leave) << out.text();
        EXPECT_EQ(out.row(24).substr(0, std::string(f.status).size()), f.status);
        EXPECT_EQ(Session.MinutesLeft, f.minutes);
        EXPECT_EQ(Session.GraphicsMode, f.graphics);
        EXPECT_EQ(Session.NodeNumber, f.node);
        EXPECT_EQ(door.machine.line.opened_port, f.port - 1);
        if (f.port) {
            EXPECT_EQ(door.machine.line.rate, f.rate);
            EXPECT_TRUE(out.sent.find("Returning to Test BBS.") != std::string::npos);
        } else {
            EXPECT_EQ(out.sent, "");
        }
    }
}

// The other drop files of today's packages, in a drop directory of the BBS's own with door.sys
// in the door directory the same file: each starts the session it describes, and the wall
// signs with the name it gives.
TEST(DropFiles, OtherKindsStartTheSessionTheyDescribe) {
    struct Other {
        const char* name;
        std::string text;
        int port;           // the COM port opened, 0 for none
        int handed;         // the socket handed over, -1 for none
        bool telnet;        // and whether it speaks telnet
        const char* status; // the start of status row 24
    };
    const Other files[] = {
        {"door32.sys", "2\n7\n115200\nSynchronet 3.20a\n14\nJane Smith\nJaybird\n50\n45\n1\n3\n", 1,
         7, false, " 3 (115200) Jane Smith"},
        {"DOOR32.SYS",
         "2\r\n9\r\n38400\r\nMystic BBS v1.12 A48\r\n2\r\nBOB "
         "JONES\r\nBob\r\n20\r\n120\r\n1\r\n1\r\n",
         1, 9, true, " 1 (38400) BOB JONES"},
        {"DOOR32.SYS", "0\r\n0\r\n0\r\nMystic\r\n1\r\nSysop\r\nSysop\r\n255\r\n60\r\n0\r\n1\r\n", 0,
         -1, false, " 1 (Local) Sysop"},
        {"DORINFO1.DEF",
         "Vertrauen\r\nDigital\r\nMan\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\n"
         "ANYTOWN\r\n1\r\n50\r\n45\r\n-1\r\n",
         1, -1, false, " 1 (38400) JOHN SMITH"},
        {"chain.txt",
         "27\r\nEDITOR\r\nBob Marx\r\n\r\n25\r\nM\r\n100\r\n10/14/91\r\n80\r\n25\r\n255\r\n0\r\n"
         "0\r\n1\r\n0\r\n86220\r\nC:\\G\\\r\nC:\\D\\\r\nA.LOG\r\nB.LOG\r\n2400\r\n0\r\nBBS\r\n"
         "Pat Marr\r\n64000\r\n0\r\n1079\r\n19\r\n2\r\n2\r\n8N1\r\n",
         1, -1, false, " 0 ( 2400) Bob Marx"},
    };
    for (const Other& f : files) {
        SCOPED_TRACE(f.name);
        DoorRun door;
        door.write_drop = false;
        door.cnf = "drop\r\nTest BBS\r\n0\r\n";
        std::filesystem::create_directories(door.dir.path() + "/drop");
        door.dir.write("drop/" + std::string(f.name), f.text);
        door.dir.write("door.sys", f.text);
        // The caller declines to leave a mark, then leaves.
        if (f.port)
            door.machine.caller_at(5000, "x");
        else
            door.machine.type_at(5000, "x");
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::Leave) << out.text();
        EXPECT_EQ(out.row(24).substr(0, std::string(f.status).size()), f.status) << out.row(24);
        EXPECT_EQ(door.machine.line.opened_port, f.port - 1);
        EXPECT_EQ(door.machine.line.handed.descriptor, f.handed);
        if (f.handed >= 0) {
            EXPECT_EQ(door.machine.line.handed.port, 0);
            EXPECT_EQ(door.machine.line.handed.telnet, f.telnet);
        }
    }
}

// A DOOR32.SYS that is a DOOR.SYS under another name, or cut short, ends the start-up as a
// short DOOR.SYS does, before the caller receives anything.
TEST(DropFiles, BrokenDoor32EndsAsABrokenDropFile) {
    for (const std::string& text : {std::string("COM1:\r\n2400\r\n8\r\n1\r\nN\r\n"),
                                    std::string("2\r\n7\r\n38400\r\nMystic\r\n")}) {
        DoorRun door;
        door.write_drop = false;
        door.dir.write("DOOR32.SYS", text);
        Outcome out = door.run();
        EXPECT_EQ(out.how, hw::Ending::ErrorExit);
        EXPECT_EQ(out.error_number, hw::err::InputPastEnd);
        EXPECT_EQ(out.sent, "");
        EXPECT_EQ(door.machine.line.opened_port, -1);
    }
}

// DOOR.CNF naming the door directory, which holds a DOOR32.SYS and no door.sys: the wall signs
// with the name of that DOOR32.SYS.
TEST(DropFiles, Door32InTheDoorDirectoryAlone) {
    DoorRun door;
    door.write_drop = false;
    door.dir.write("DOOR32.SYS", "0\r\n0\r\n0\r\nMystic\r\n1\r\nAnn Local\r\nann\r\n10\r\n60\r\n"
                                 "1\r\n2\r\n");
    door.machine.type_at(5000, " ");
    door.machine.type_at(6000, " ");
    door.machine.type_at(7000, "Y\r");
    door.machine.type_at(8000, "a mark\r");
    door.machine.type_at(9000, " ");
    Outcome out = door.run();
    EXPECT_EQ(out.how, hw::Ending::Leave) << out.text();
    EXPECT_NE(door.dir.read("SKRIBO.ASC").find("a mark\r\n-Ann Local\r\n"), std::string::npos)
        << door.dir.read("SKRIBO.ASC");
}
