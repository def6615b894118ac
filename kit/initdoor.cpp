// Start-up: DOOR.CNF, the session's preparation, and the DOOR.SYS reader.
#include "scrawlix/initdoor.h"

#include "scrawlix/access.h"
#include "scrawlix/dropfile.h"
#include "scrawlix/gettime.h"
#include "scrawlix/logline.h"
#include "scrawlix/status.h"
#include "scrawlix/telvine.h"
#include "scrawlix/wait.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/localcon.h"
#include "scrawlix/machine/serial.h"

#include <cstdint>
#include <limits>

namespace kit {

std::unique_ptr<hw::DosFile> ConfigFile;

namespace {

// Set once line 40 of DOOR.SYS has been read: the BBS wrote the long form, which says itself
// whether record locking is in use, so the DUMMYLOK.DAT marker is not consulted.
int ExtendedDropFile = 0;

constexpr Long IntMin = std::numeric_limits<Int>::min();
constexpr Long IntMax = std::numeric_limits<Int>::max();
constexpr Long LongMin = std::numeric_limits<Long>::min();
constexpr Long LongMax = std::numeric_limits<Long>::max();

// Magnitudes stop growing here: well past every field's range, far below overflow, so a line of
// a million digits reads in one pass and still saturates.
constexpr uint64_t MagnitudeCap = uint64_t{1} << 40;

int digit_value(unsigned char c, int base) {
    int v = 99;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    return v < base ? v : -1;
}

void accumulate(uint64_t& magnitude, int digit, int base) {
    if (magnitude < MagnitudeCap) magnitude = magnitude * static_cast<uint64_t>(base) + digit;
    if (magnitude > MagnitudeCap) magnitude = MagnitudeCap;
}

Int read_int(const Text& line) {
    return static_cast<Int>(read_number(line, IntMin, IntMax));
}
Long read_long(const Text& line) {
    return read_number(line, LongMin, LongMax);
}
Int first_is_y(const Text& line) {
    return !line.empty() && line[0] == 'Y' ? 1 : 0;
}

} // namespace

int32_t read_number(const Text& line, int32_t lo, int32_t hi) {
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;

    bool negative = false;
    uint64_t magnitude = 0;
    if (i < n && line[i] == '&') {
        // &H hex, &O or a bare & octal; the letters are taken in either case, as BASIC takes
        // them. No sign and no fraction here.
        ++i;
        int base = 8;
        if (i < n && (line[i] == 'H' || line[i] == 'h')) {
            base = 16;
            ++i;
        } else if (i < n && (line[i] == 'O' || line[i] == 'o')) {
            ++i;
        }
        for (int d; i < n && (d = digit_value(line[i], base)) >= 0; ++i)
            accumulate(magnitude, d, base);
    } else {
        if (i < n && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
        for (int d; i < n && (d = digit_value(line[i], 10)) >= 0; ++i) accumulate(magnitude, d, 10);
        if (i < n && line[i] == '.') {
            ++i;
            // Half to even, decided on the exact decimal digits: the first fraction digit,
            // and for a 5 whether any later digit is not 0.
            int first = -1;
            bool rest_nonzero = false;
            for (int d; i < n && (d = digit_value(line[i], 10)) >= 0; ++i) {
                if (first < 0)
                    first = d;
                else if (d != 0)
                    rest_nonzero = true;
            }
            bool up = first > 5 || (first == 5 && (rest_nonzero || (magnitude & 1) != 0));
            if (up && magnitude < MagnitudeCap) ++magnitude;
        }
    }

    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < lo) return lo;
    if (value > hi) return hi;
    return static_cast<int32_t>(value);
}

Text proper_case(const Text& text) {
    Text out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

void initdoor_reset() {
    ConfigFile.reset();
    ExtendedDropFile = 0;
}

} // namespace kit

void READCNF(const Text& name) {
    Session.LocalMode = 1;
    SETLOCALPTR(&Session.LocalMode);
    if (ACCESS(name) == 1) {
        LOCALWRITE("\r\n\r\nCould Not Read " + name);
        kit::log_startup_failure(kit::unreadable(name));
        WAIT(5);
        hw::end_process(hw::Ending::StartupFailure);
    }
    kit::ConfigFile = std::make_unique<hw::DosFile>(name, hw::DosFile::ReadOnly);
    // The reader buffers ahead of the lines it gives, so all three come through this one.
    hw::TextReader config(*kit::ConfigFile);
    Session.DropFileDir = config.read_line();
    Session.BbsName = config.read_line();
    // Read in the int range, saturated: a long run of digits after a 1 never reads as 1.
    Session.SkipLockCheck = kit::read_int(config.read_line()) == 1 ? 1 : 0;
}

int READDROP() {
    kit::ExtendedDropFile = 0;
    // DOOR.SYS when it is there, else DOOR32.SYS, DORINFOn.DEF or CHAIN.TXT.
    if (!kit::find_drop_file(Session.DropFileDir, kit::DropFile)) return 1;
    if (kit::DropFile.kind != kit::DropKind::DoorSys) {
        kit::read_drop_file(kit::DropFile);
        return 0;
    }
    const Text path = kit::DropFile.name;

    hw::DosFile file(path, hw::DosFile::ReadOnly);
    hw::TextReader drop(file);
    auto next = [&drop] { return drop.read_line(); };
    using kit::first_is_y;
    using kit::read_int;
    using kit::read_long;

    // Lines 1 to 31 are there in every form of the file, the original one of 31 lines
    // included; a shorter file ends in error 62.
    Text port = next();
    Session.ComPort = port.size() >= 4 && port[3] >= '1' && port[3] <= '9' ? port[3] - '0' : 0;
    Session.BaudRate = read_long(next());
    Session.DataBits = read_int(next());
    Session.NodeNumber = read_int(next());
    Text rate = next();
    if (!rate.empty() && rate[0] == 'N')
        Session.DteRate = Session.BaudRate;
    else if (!rate.empty() && rate[0] == 'Y')
        Session.DteRate = 19200;
    else
        Session.DteRate = read_long(rate);
    Session.ScreenDisplay = first_is_y(next());
    Session.PrinterToggle = first_is_y(next());
    Session.PageBell = first_is_y(next());
    Session.CallerAlarm = first_is_y(next());
    Session.UserName = next();
    if (size_t blank = Session.UserName.find(' '); blank != Text::npos) {
        Session.FirstName = Session.UserName.substr(0, blank);
        Session.LastName = kit::proper_case(Session.UserName.substr(blank + 1));
    } else {
        Session.FirstName = Session.UserName;
    }
    Session.CallingFrom = next();
    Session.HomePhone = next();
    Session.BusinessPhone = next();
    Session.Password = CLEANSTR(next());
    Session.SecurityLevel = read_int(next());
    Session.TimesOn = read_long(next());
    Session.LastCallDate = next();
    next(); // seconds remaining
    Session.MinutesLeft = read_int(next());
    Session.GraphicsMode = next() == "GR" ? 1 : 0;
    Session.PageLength = read_int(next());
    Session.ExpertMode = next() == "Y" ? 1 : 0;
    next(); // conferences registered in
    next(); // conference exited from
    Session.ExpirationDate = next();
    Session.UserRecordNo = read_long(next());
    next(); // default protocol
    Session.Uploads = read_long(next());
    Session.Downloads = read_long(next());
    Session.DailyDownloadK = read_long(next());
    Session.MaxDailyDownloadK = read_long(next());

    // Lines 32 to 52 only as far as the file goes: the 31-line form that several BBS packages
    // still write ends here, the 35-line form after line 35. Fields of lines that are not
    // there keep their values.
    for (int number = 32; number <= 52 && !drop.at_end(); ++number) {
        Text line = next();
        switch (number) {
        case 32:
            Session.BirthDate = line;
            break;
        case 33:
            Session.MainDir = line;
            break;
        case 34:
            Session.GenDir = line;
            break;
        case 35:
            Session.SysopName = line;
            break;
        case 36:
            Session.Alias = line;
            break;
        case 37:
            Session.EventTime = line;
            break;
        case 40:
            if (!line.empty() && line[0] == 'N') Session.NodeNumber = 0;
            kit::ExtendedDropFile = 1;
            break;
        // The drop file counts the credit in int minutes; the field is wider.
        case 42:
            Session.TimeAdjust = read_int(line);
            break;
        case 43:
            Session.LastScanDate = line;
            break;
        case 46:
            Session.MaxDailyFiles = read_int(line);
            break;
        case 47:
            Session.FilesToday = read_int(line);
            break;
        case 48:
            Session.UploadK = read_long(line);
            break;
        case 49:
            Session.DownloadK = read_long(line);
            break;
        case 51:
            Session.DoorsOpened = read_long(line);
            break;
        case 52:
            Session.MessagesLeft = read_long(line);
            break;
        default:
            break; // read, not kept
        }
    }
    file.close();

    if (kit::ExtendedDropFile == 0 && Session.SkipLockCheck == 0 &&
        ACCESS(Session.MainDir + "\\DUMMYLOK.DAT") == 1)
        Session.NodeNumber = 0;
    if (Session.FirstName == "SYSOP") Session.FirstName = CLEANSTR(Session.SysopName);
    Session.FirstName = kit::proper_case(Session.FirstName);
    Session.LocalMode = Session.ComPort == 0 ? 1 : 0;
    return 0;
}

void INITDOOR() {
    SETUPMONTHS();
    Session.CrLf = "\r\n";
    const Text& crlf = Session.CrLf;
    Session.ExpiredMsg = crlf + crlf + "Your Time Has Expired!" + crlf;
    Session.FiveMinuteMsg = crlf + "You Have Less Than 5 Minutes Left!" + crlf + crlf;
    Session.ClearScreenSeq = "\x1b[2J";
    Session.LineCount = 0;
    Session.WarnState = 0;
    Session.KeepCase = 0;
    CLEARALL();
    LOCALWRITE("\x1b[0;1;33m"); // LocalMode is 1 until READDROP: the console only
    CURSORSHAPE(1);
    Session.ClockNow = GETTIME();
    Session.SessionStart = Session.ClockNow;
    Session.StartTimeText = kit::hhmm_now();

    if (READDROP() == 1) {
        LOCALWRITE(crlf + crlf + "Could Not Read DOOR.SYS" + crlf);
        kit::log_startup_failure(kit::unreadable(Session.DropFileDir + "\\DOOR.SYS"));
        hw::end_process(hw::Ending::StartupFailure);
    }
    // A DOOR32.SYS of a socket door names the caller's socket: the line COM1 opens, unless the
    // sysop wired COM1 otherwise.
    if (kit::DropFile.kind == kit::DropKind::Door32Sys && kit::DropFile.comm_type == 2 &&
        kit::DropFile.handle >= 0)
        hw::hand_socket(0, static_cast<int>(kit::DropFile.handle), kit::DropFile.telnet);
    if (Session.LocalMode == 0) {
        // The rate goes whole: ports locked at 57600 or 115200 must open too.
        const bool port_open = COMOPEN(Session.ComPort - 1, Session.DteRate, 0, 0) == ComOk;
        bool opened = port_open;
        if (opened && COMPARAMS(0, 8) != ComOk) {
            COMCLOSE();
            opened = false;
        }
        if (!opened) {
            Session.LocalMode = 1;
            LOCALWRITE(crlf + crlf + "Could Not Initialize Communications Port" + crlf);
            kit::log_no_line(port_open);
            hw::end_process(hw::Ending::StartupFailure);
        }
    }
    kit::log_start();
    STATUS(ViewUserInfo);
    NOBREAK();
    CLEARSCR(); // the first bytes the caller receives
}
