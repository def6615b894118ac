// DOOR32.SYS, DORINFOn.DEF and CHAIN.TXT, and the choice among the four drop files.
#include "scrawlix/dropfile.h"

#include "scrawlix/access.h"
#include "scrawlix/initdoor.h"
#include "scrawlix/telvine.h"

#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <cmath>
#include <limits>

namespace kit {

DropFileFound DropFile;

namespace {

constexpr int32_t IntMin = std::numeric_limits<Int>::min();
constexpr int32_t IntMax = std::numeric_limits<Int>::max();
constexpr int32_t LongMin = std::numeric_limits<Long>::min();
constexpr int32_t LongMax = std::numeric_limits<Long>::max();

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

Text upper_text(const Text& text) {
    Text out = text;
    for (char& c : out) c = upper(c);
    return out;
}

Text trimmed(const Text& text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, e - b);
}

// The lines of one drop file, each read whole, with the file's name for the faults' words.
class DropLines {
public:
    // `kind`: the kind's name, for the faults' words.
    DropLines(const Text& dos_name, const Text& kind)
        : file_(dos_name, hw::DosFile::ReadOnly), reader_(file_), kind_(kind) {
        std::string path;
        host_ = hw::dos_resolve(hw::dos_host_names(dos_name), path) == 0
                    ? hw::file_words(path)
                    : hw::dos_host_names(dos_name);
    }
    bool at_end() { return reader_.at_end(); }
    // The next line; a file that ends before `least` lines is broken.
    Text next(int least) {
        if (reader_.at_end())
            broken("it ends after " + std::to_string(number_) + " lines, " + kind_ + " has " +
                   std::to_string(least) + " at the least");
        ++number_;
        return reader_.read_line();
    }
    // A line that must hold a number alone (blanks around it and a fraction allowed): its value
    // rounded half to even, saturated to [lo, hi].
    int32_t number(const Text& line, const char* what, int32_t lo, int32_t hi) {
        const Text t = trimmed(line);
        size_t i = 0;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
        size_t digits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
        if (i < t.size() && t[i] == '.') {
            ++i;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        }
        if (digits == 0 || i != t.size()) bad(line, what, "no number");
        return read_number(t, lo, hi);
    }
    // A number that must be one of lo..hi exactly.
    int32_t choice(const Text& line, const char* what, int32_t lo, int32_t hi) {
        const int32_t v = number(line, what, IntMin, IntMax);
        if (v < lo || v > hi)
            bad(line, what, "not " + std::to_string(lo) + " to " + std::to_string(hi));
        return v;
    }
    [[noreturn]] void bad(const Text& line, const char* what, const Text& why) {
        Text shown = line.substr(0, 40);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
        broken("line " + std::to_string(number_) + " (" + what + ") is \"" + shown + "\": " + why);
    }
    [[noreturn]] void broken(const Text& why) {
        hw::raise_error(hw::err::InputPastEnd, "the drop file " + host_ + " is broken: " + why);
    }

private:
    Text host_;
    hw::DosFile file_;
    hw::TextReader reader_;
    Text kind_;
    int number_ = 0;
};

// The full name split as DOOR.SYS line 10 is: the first word, and the rest proper-cased.
void split_name(SessionRecord& r, const Text& full) {
    r.UserName = full;
    if (size_t blank = full.find(' '); blank != Text::npos) {
        r.FirstName = proper_case(full.substr(0, blank));
        r.LastName = proper_case(full.substr(blank + 1));
    } else {
        r.FirstName = proper_case(full);
    }
}

// A "COMn" line (DORINFO line 4): the port digit after the letters, 0 local; a line that does
// not begin with COM is a file of another kind.
Int com_port(DropLines& in, const Text& line) {
    if (upper_text(line.substr(0, 3)) != "COM") in.bad(line, "the port", "not COM0 to COM9");
    return line.size() >= 4 && line[3] >= '1' && line[3] <= '9' ? line[3] - '0' : 0;
}

void door32_into(SessionRecord& r, DropFileFound& f) {
    DropLines in(f.name, "DOOR32.SYS");
    constexpr int Least = 11;
    f.comm_type = in.choice(in.next(Least), "the comm type", 0, 2);
    // A package that hands no descriptor (ENiGMA's socket doors connect back) may write -1.
    f.handle = in.number(in.next(Least), "the handle", IntMin, IntMax);
    const Long rate = in.number(in.next(Least), "the rate", 0, LongMax);
    f.package = in.next(Least);
    r.UserRecordNo = in.number(in.next(Least), "the user's record number", LongMin, LongMax);
    split_name(r, in.next(Least));
    r.Alias = in.next(Least);
    r.SecurityLevel =
        static_cast<Int>(in.number(in.next(Least), "the security level", IntMin, IntMax));
    r.MinutesLeft = static_cast<Int>(in.number(in.next(Least), "the minutes left", IntMin, IntMax));
    // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics: every one but plain text and Avatar is
    // a terminal that takes ANSI.
    const int emulation = in.choice(in.next(Least), "the emulation", 0, 4);
    r.GraphicsMode = emulation == 1 || emulation == 3 || emulation == 4 ? 1 : 0;
    r.NodeNumber = static_cast<Int>(in.number(in.next(Least), "the node number", IntMin, IntMax));
    r.BaudRate = rate;
    r.DteRate = rate;
    r.ComPort = f.comm_type == 0 ? 0 : 1;
    f.telnet = package_speaks_telnet(f.package);
}

void dorinfo_into(SessionRecord& r, DropFileFound& f) {
    DropLines in(f.name, drop_kind_name(DropKind::DorInfo, f.node));
    constexpr int Least = 12;
    in.next(Least); // the BBS's name: DOOR.CNF names it to the door
    const Text sysop_first = in.next(Least);
    const Text sysop_last = in.next(Least);
    r.SysopName = sysop_last.empty() ? sysop_first : sysop_first + " " + sysop_last;
    r.ComPort = com_port(in, in.next(Least));
    // "2400 BAUD,N,8,1": the rate, the parity, the data bits, the stop bits.
    const Text settings = in.next(Least);
    const size_t comma = settings.find(',');
    Text rate = settings.substr(0, comma);
    if (const size_t word = upper_text(rate).find("BAUD"); word != Text::npos)
        rate = rate.substr(0, word);
    r.BaudRate = in.number(rate, "the rate", 0, LongMax);
    r.DteRate = r.BaudRate;
    if (comma != Text::npos) {
        const size_t second = settings.find(',', comma + 1);
        if (second != Text::npos && second + 1 < settings.size() && settings[second + 1] >= '5' &&
            settings[second + 1] <= '8')
            r.DataBits = static_cast<Int>(settings[second + 1] - '0');
    }
    in.next(Least); // reserved
    const Text first = in.next(Least);
    const Text last = in.next(Least);
    r.UserName = last.empty() ? first : first + " " + last;
    r.FirstName = proper_case(first);
    r.LastName = proper_case(last);
    r.CallingFrom = in.next(Least);
    // 0 plain text; 1 ANSI in colour, 2 ANSI without (or Avatar in some packages), 3 RIP.
    r.GraphicsMode = in.number(in.next(Least), "the graphics", IntMin, IntMax) > 0 ? 1 : 0;
    r.SecurityLevel =
        static_cast<Int>(in.number(in.next(Least), "the security level", IntMin, IntMax));
    r.MinutesLeft = static_cast<Int>(in.number(in.next(Least), "the minutes left", IntMin, IntMax));
    // Line 13 (-1 when a FOSSIL driver is used) is about DOS alone.
    r.NodeNumber = static_cast<Int>(f.node);
}

void chain_into(SessionRecord& r, DropFileFound& f) {
    DropLines in(f.name, "CHAIN.TXT");
    constexpr int Least = 31;
    r.UserRecordNo = in.number(in.next(Least), "the user number", LongMin, LongMax);
    r.Alias = in.next(Least);
    split_name(r, in.next(Least));
    in.next(Least); // call sign
    in.next(Least); // age
    in.next(Least); // gender
    in.next(Least); // gold
    r.LastCallDate = in.next(Least);
    in.next(Least); // columns
    r.PageLength = static_cast<Int>(in.number(in.next(Least), "the screen rows", IntMin, IntMax));
    r.SecurityLevel =
        static_cast<Int>(in.number(in.next(Least), "the security level", IntMin, IntMax));
    in.next(Least); // co-sysop
    in.next(Least); // sysop
    r.GraphicsMode = static_cast<Int>(in.choice(in.next(Least), "the ANSI answer", 0, 1));
    in.next(Least); // 1 remote, 0 local in WWIV's own; other packages write 0 for either
    // Seconds, with a fraction in some packages: minutes to the nearest, halves to even.
    const int32_t seconds = in.number(in.next(Least), "the seconds left", 0, LongMax);
    r.MinutesLeft = static_cast<Int>(std::min<double>(IntMax, std::nearbyint(seconds / 60.0)));
    r.GenDir = in.next(Least);  // the text files' directory
    r.MainDir = in.next(Least); // the data directory
    in.next(Least);             // the daily log
    in.next(Least);             // the system log
    const Text rate = in.next(Least);
    const bool keyboard = upper_text(trimmed(rate)) == "KB";
    r.BaudRate = keyboard ? 0 : in.number(rate, "the rate", 0, LongMax);
    r.DteRate = r.BaudRate;
    const int port = in.number(in.next(Least), "the COM port", 0, IntMax);
    in.next(Least); // the BBS's name
    r.SysopName = in.next(Least);
    in.next(Least); // time of the logon
    in.next(Least); // seconds on so far
    r.UploadK = in.number(in.next(Least), "the kilobytes uploaded", LongMin, LongMax);
    r.Uploads = in.number(in.next(Least), "the files uploaded", LongMin, LongMax);
    r.DownloadK = in.number(in.next(Least), "the kilobytes downloaded", LongMin, LongMax);
    r.Downloads = in.number(in.next(Least), "the files downloaded", LongMin, LongMax);
    const Text format = in.next(Least); // "8N1"
    if (!format.empty() && format[0] >= '5' && format[0] <= '8') r.DataBits = format[0] - '0';
    // Later packages add the port's own rate and the node.
    if (!in.at_end()) {
        const Text dte = in.next(Least);
        if (!trimmed(dte).empty()) r.DteRate = in.number(dte, "the port rate", 0, LongMax);
    }
    if (!in.at_end()) {
        const Text node = in.next(Least);
        if (!trimmed(node).empty())
            r.NodeNumber = static_cast<Int>(in.number(node, "the node number", IntMin, IntMax));
    }
    // A local logon writes KB for the rate. Otherwise the caller is on the port named, COM1
    // when the package writes 0 (as the packages that hand the caller over themselves do).
    r.ComPort = keyboard ? 0 : static_cast<Int>(port >= 1 && port <= 9 ? port : 1);
}

void read_into(DropKind kind, SessionRecord& r, DropFileFound& f) {
    switch (kind) {
    case DropKind::Door32Sys:
        door32_into(r, f);
        break;
    case DropKind::DorInfo:
        dorinfo_into(r, f);
        break;
    case DropKind::ChainTxt:
        chain_into(r, f);
        break;
    case DropKind::DoorSys:
        break;
    }
    r.LocalMode = r.ComPort == 0 ? 1 : 0;
}

} // namespace

bool drop_kind_of_name(const Text& name, DropKind& kind, int& node) {
    const Text n = upper_text(name);
    node = 0;
    if (n == "DOOR.SYS") {
        kind = DropKind::DoorSys;
    } else if (n == "DOOR32.SYS") {
        kind = DropKind::Door32Sys;
    } else if (n == "CHAIN.TXT") {
        kind = DropKind::ChainTxt;
    } else if (n.size() == 12 && n.starts_with("DORINFO") && n.ends_with(".DEF") && n[7] >= '1' &&
               n[7] <= '9') {
        kind = DropKind::DorInfo;
        node = n[7] - '0';
    } else {
        return false;
    }
    return true;
}

Text drop_kind_name(DropKind kind, int node) {
    switch (kind) {
    case DropKind::DoorSys:
        return "DOOR.SYS";
    case DropKind::Door32Sys:
        return "DOOR32.SYS";
    case DropKind::DorInfo:
        return "DORINFO" + std::to_string(node >= 1 && node <= 9 ? node : 1) + ".DEF";
    case DropKind::ChainTxt:
        return "CHAIN.TXT";
    }
    return "DOOR.SYS";
}

namespace {

// The file a DOS name leads to, through symbolic links; false when there is none.
bool file_of(const Text& dos_name, hw::FileId& id) {
    std::string path;
    return hw::dos_resolve(hw::dos_host_names(dos_name), path) == 0 &&
           hw::machine().files->path_id(path, id) == 0;
}

} // namespace

bool find_drop_file(const Text& dir, DropFileFound& found) {
    found = DropFileFound{};
    auto try_name = [&](DropKind kind, int node) {
        const Text name = dir + "\\" + drop_kind_name(kind, node);
        if (ACCESS(name) != 0) return false;
        found.kind = kind;
        found.name = name;
        found.node = node;
        return true;
    };
    auto others = [&] {
        if (try_name(DropKind::Door32Sys, 0)) return true;
        for (int node = 1; node <= 9; ++node)
            if (try_name(DropKind::DorInfo, node)) return true;
        return try_name(DropKind::ChainTxt, 0);
    };
    if (try_name(DropKind::DoorSys, 0)) {
        // Where DOOR.CNF names the door directory itself, its door.sys is a DOOR.SYS by name: a
        // link to the drop file of another kind beside it is that kind.
        const DropFileFound door_sys = found;
        hw::FileId door_sys_file, other_file;
        if (file_of(door_sys.name, door_sys_file) && others() && file_of(found.name, other_file) &&
            other_file == door_sys_file)
            return true;
        found = door_sys;
        return true;
    }
    if (others()) return true;
    found.name = dir + "\\DOOR.SYS";
    return false;
}

void read_drop_file(DropFileFound& found) {
    read_into(found.kind, Session, found);
}

bool package_speaks_telnet(const Text& package) {
    // Synchronet hands its native socket doors its own loopback passthru, the telnet already
    // undone; ENiGMA's socket is its temporary server's raw connection. The others (Mystic,
    // WWIV, Talisman, Magicka, and a package not known here) hand the caller's own telnet
    // connection.
    const Text p = upper_text(trimmed(package));
    for (const char* raw : {"SYNCHRONET", "ENIGMA"})
        if (p.starts_with(raw)) return false;
    return true;
}

void reread_names(DropKind kind, const Text& dos_name, Text& name, Text& graphics) {
    if (kind == DropKind::DoorSys) {
        hw::DosFile file(dos_name, hw::DosFile::ReadOnly);
        hw::TextReader reader(file);
        for (int line = 1; line <= 20; ++line) {
            Text text = reader.read_line();
            if (line == 10) name = text;
            if (line == 20) graphics = text;
        }
        return;
    }
    SessionRecord scratch;
    DropFileFound f = DropFile;
    // No door.sys beside the door: the drop file start-up read is the same record.
    if (ACCESS(dos_name) == 0 || f.name.empty()) f.name = dos_name;
    read_into(kind, scratch, f);
    name = scratch.UserName;
    graphics = scratch.GraphicsMode ? "GR" : "NG";
}

void dropfile_reset() {
    DropFile = DropFileFound{};
}

} // namespace kit
