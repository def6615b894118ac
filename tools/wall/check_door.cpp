#include "tools/wall/check_door.h"

#include "wall/door.h"

#include "scrawlix/access.h"
#include "scrawlix/dropfile.h"
#include "scrawlix/initdoor.h"
#include "scrawlix/logline.h"
#include "scrawlix/session.h"

#include "hw/host/host_files.h"
#include "hw/host/host_log.h"
#include "hw/host/line/device_line.h"
#include "hw/host/line/line_check.h"
#include "hw/host/line/wiring.h"
#include "hw/log.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace wall_tool {

namespace {

namespace fs = std::filesystem;

const std::string CouldNotInit =
    "\"Could Not Initialize Communications Port\", and it ends at once";

// The door directory's files as the door sees them: its current directory is the one checked.
class DoorFiles : public hw::HostFileSystem {
public:
    explicit DoorFiles(std::string dir) : dir_(std::move(dir)) {}
    std::string current_dir() override { return dir_; }
    int change_dir(const std::string&) override { return -EPERM; }

private:
    std::string dir_;
};

std::string error_words(int number) {
    std::string words = "error " + std::to_string(number);
    if (const std::string meaning = kit::error_meaning(number); !meaning.empty())
        words += " (" + meaning + ")";
    return words;
}

// A DOS name as the door resolves it in the door directory; the name itself when it cannot be.
std::string host_path(const std::string& dos_name) {
    std::string path;
    if (hw::dos_resolve(hw::dos_host_names(dos_name), path) != 0)
        return hw::dos_shown_path(dos_name);
    return path;
}

// Whether the door's user may create files in `dir`; else why not, and the errno.
bool writable_dir(const std::string& dir, std::string& why, int* error = nullptr) {
    if (access(dir.c_str(), W_OK | X_OK) == 0) return true;
    if (error) *error = errno;
    why = std::strerror(errno);
    return false;
}

class Checker {
public:
    explicit Checker(std::string dir) : dir_(std::move(dir)) {}
    std::vector<Finding> findings;

    void ok(const std::string& what) { findings.push_back({Finding::Ok, what, "", ""}); }
    void warning(const std::string& what, const std::string& says, const std::string& to_do) {
        findings.push_back({Finding::Warning, what, says, to_do});
    }
    void problem(const std::string& what, const std::string& says, const std::string& to_do) {
        findings.push_back({Finding::Problem, what, says, to_do});
    }

    bool config();
    bool drop_file();
    void lock_test();
    void reread();
    void line();
    void wall();
    void scroll();
    void settings();

private:
    std::string dir_;
    int drop_lines_ = 0;
};

bool Checker::config() {
    if (ACCESS("DOOR.CNF") == 1) {
        problem("DOOR.CNF: " + kit::unreadable("DOOR.CNF"),
                "\"Could Not Read DOOR.CNF\", and it ends after 5 seconds",
                "put DOOR.CNF in the door directory: line 1 the directory of DOOR.SYS (. for this "
                "one), line 2 the BBS's name, line 3 1 to switch the record-locking test off, "
                "else 0");
        return false;
    }
    try {
        READCNF("DOOR.CNF");
        kit::ConfigFile.reset();
    } catch (const hw::DosError& e) {
        problem("DOOR.CNF: " + e.detail, error_words(e.number) + " right at the start",
                "DOOR.CNF needs three lines: the directory of DOOR.SYS, the BBS's name and the "
                "record-locking switch (0 or 1)");
        return false;
    }
    ok("DOOR.CNF: DOOR.SYS is read from " + host_path(Session.DropFileDir) + ", the BBS is \"" +
       hw::dos_host_names(Session.BbsName) + "\", the record-locking test is " +
       (Session.SkipLockCheck ? "off" : "on"));
    return true;
}

bool Checker::drop_file() {
    int result = 1;
    try {
        result = READDROP();
    } catch (const hw::DosError& e) {
        const std::string kind = kit::drop_kind_name(kit::DropFile.kind, kit::DropFile.node);
        problem(kind + ": " + e.detail, error_words(e.number) + " right at the start",
                kit::DropFile.kind == kit::DropKind::DoorSys
                    ? "the BBS must write the whole drop file: 31 lines at the least, best the "
                      "52-line DOOR.SYS"
                    : "the BBS must write the whole " + kind + ", each line as its kind has it");
        return false;
    }
    if (result == 1) {
        problem("DOOR.SYS: " + kit::unreadable(Session.DropFileDir + "\\DOOR.SYS") +
                    ", and no DOOR32.SYS, DORINFO1.DEF to DORINFO9.DEF or CHAIN.TXT beside it",
                "\"Could Not Read DOOR.SYS\", and it ends at once",
                "have the BBS write its drop file there, or set line 1 of DOOR.CNF to the "
                "directory it writes it in");
        return false;
    }
    const std::string name = kit::DropFile.name;
    const std::string kind = kit::drop_kind_name(kit::DropFile.kind, kit::DropFile.node);
    if (kit::DropFile.kind != kit::DropKind::DoorSys) {
        drop_lines_ = 52; // no record-locking test for the other kinds
        std::string line = kit::DropFile.kind == kit::DropKind::Door32Sys
                               ? ", from " + hw::dos_host_names(kit::DropFile.package)
                               : "";
        ok(kind + ": " + host_path(name) + line + ", the caller " +
           hw::dos_host_names(Session.UserName) + ", " + std::to_string(Session.MinutesLeft) +
           " minutes");
        return true;
    }
    hw::DosFile file(name, hw::DosFile::ReadOnly);
    hw::TextReader reader(file);
    while (drop_lines_ < 52 && !reader.at_end()) {
        reader.read_line();
        ++drop_lines_;
    }
    ok("DOOR.SYS: " + host_path(name) + ", " + std::to_string(drop_lines_) +
       (drop_lines_ >= 52 ? " lines or more" : " lines") + ", the caller " +
       hw::dos_host_names(Session.UserName) + ", " + std::to_string(Session.MinutesLeft) +
       " minutes");
    return true;
}

void Checker::lock_test() {
    // The long form says itself whether the BBS locks records (line 40); a shorter one leaves it
    // to the marker file, unless DOOR.CNF switches the test off.
    if (Session.SkipLockCheck != 0 || drop_lines_ >= 40) return;
    const std::string marker = Session.MainDir + "\\DUMMYLOK.DAT";
    if (ACCESS(marker) == 0) {
        ok("DUMMYLOK.DAT: " + host_path(marker) + ": the node number is taken from DOOR.SYS");
        return;
    }
    warning("DUMMYLOK.DAT: " + kit::unreadable(marker) +
                " (the BBS main directory is line 33 of DOOR.SYS)",
            "reads the node number as 0 (the status bar and the log show node 0)",
            "create DUMMYLOK.DAT in the BBS main directory, or put 1 on line 3 of DOOR.CNF to "
            "switch the test off");
}

void Checker::reread() {
    try {
        wall::reread_drop_file();
        ok("door.sys in the door directory: the caller's name and graphics (line 10 and 20) read");
    } catch (const hw::DosError& e) {
        problem("door.sys: " + e.detail, error_words(e.number) + " right after the start",
                e.number == hw::err::FileNotFound
                    ? "the door also reads door.sys in its own directory: link the drop file "
                      "here (ln -s PATH/DOOR.SYS door.sys) or have DOOR.CNF name this directory"
                    : "door.sys in the door directory is the drop file again, of the same "
                      "kind and as whole (20 lines of a DOOR.SYS at the least)");
    }
}

void Checker::line() {
    const int port = Session.ComPort;
    // The wiring of the port not used is looked at too: a setting that cannot be read is a
    // slip waiting for the day the BBS uses that port.
    for (int other = 1; other <= 2; ++other) {
        const hw::host::PortWiring w = hw::host::port_wiring(other - 1);
        if (other != port && w.kind == hw::host::PortWiring::Kind::Invalid)
            warning("SCRAWLIX_COM" + std::to_string(other) + ": " + hw::host::line_words(w),
                    "cannot open COM" + std::to_string(other),
                    "set it to a device (/dev/ttyS0), stdio, telnet:N, socket:N or tcp:HOST:PORT");
    }
    const std::string kind = kit::drop_kind_name(kit::DropFile.kind, kit::DropFile.node);
    if (port == 0) {
        ok(kind + " says a local session: no caller's line is opened");
        return;
    }
    const std::string com = "COM" + std::to_string(port);
    if (port > 2) {
        problem(kind + " names " + com, CouldNotInit,
                "the door opens COM1 and COM2: have the BBS write COM1: there and wire COM1 with "
                "SCRAWLIX_COM1");
        return;
    }
    hw::host::PortWiring w = hw::host::port_wiring(port - 1);
    const bool handed = kit::DropFile.kind == kit::DropKind::Door32Sys &&
                        kit::DropFile.comm_type == 2 && kit::DropFile.handle >= 0;
    const bool unset = !w.given;
    if (handed)
        w = hw::host::handed_wiring(
            w, static_cast<int>(kit::DropFile.handle), kit::DropFile.telnet,
            hw::host::descriptor_kind(static_cast<int>(kit::DropFile.handle)));
    else
        w = hw::host::unhanded_wiring(w, hw::host::descriptor_kind(STDIN_FILENO));
    const std::string var = "SCRAWLIX_COM" + std::to_string(port);
    using Kind = hw::host::PortWiring::Kind;
    if (w.kind == Kind::Invalid) {
        problem(var + ": " + hw::host::line_words(w), CouldNotInit,
                "set it to a device (/dev/ttyS0), stdio, telnet:N, socket:N or tcp:HOST:PORT");
        return;
    }
    const bool handed_down = w.kind == Kind::Telnet || w.kind == Kind::Socket;
    const std::string trouble =
        handed_down || w.kind == Kind::Stdio ? "" : hw::host::line_trouble(w);
    if (!trouble.empty()) {
        problem(com + " is " + hw::host::line_words(w) + ": " + trouble, CouldNotInit,
                w.kind == Kind::Device
                    ? "name the caller's serial port in " + var +
                          ", and let the door's user read and write it (the dialout group)" +
                          (unset ? "; a BBS that starts the door with the caller on its "
                                   "standard input and output (a socket or a pipe) needs no "
                                   "setting: the door takes stdio then"
                                 : "")
                : w.kind == Kind::Door32
                    ? "have the BBS write DOOR32.SYS (comm type 2, the socket on line 2) where "
                      "DOOR.CNF line 1 says, or set " +
                          var + " to the caller's line"
                    : "name the address by its number (127.0.0.1, ::1) or localhost");
    } else if (handed_down) {
        ok(com + " is " + hw::host::line_words(w) +
           ": the BBS must start the door with the caller's connected socket as descriptor " +
           std::to_string(w.fd) + " (not to be seen from here)");
    } else if (unset && w.kind == Kind::Stdio) {
        ok(com + " is " + hw::host::line_words(w) + ": " + var +
           " is unset and standard input is a socket or a pipe, where the BBS hands the door "
           "its caller");
    } else if (unset && w.kind == Kind::Device) {
        ok(com + " is " + hw::host::line_words(w) + " (" + var +
           " is unset; started with a socket or a pipe on standard input, as a BBS package "
           "hands the door its caller, it takes stdio)");
    } else {
        ok(com + " is " + hw::host::line_words(w));
    }
    // A serial port runs at a rate of its table; a pseudo-terminal and the sockets take any.
    if (w.kind == Kind::Device && w.path.rfind("/dev/pts/", 0) != 0 &&
        hw::host::speed_for_rate(Session.DteRate) == B0)
        problem("the port rate " + std::to_string(Session.DteRate) +
                    " of DOOR.SYS (line 2, or line 5 when it is a number) is none a serial port "
                    "takes",
                CouldNotInit,
                "lock the port at 19200, 38400, 57600 or 115200 and have the BBS write that rate "
                "on line 5");
}

void Checker::wall() {
    const std::string path = host_path("SKRIBO.ASC");
    // Opened as the append opens it, but never created here.
    try {
        hw::DosFile file("SKRIBO.ASC", hw::DosFile::ReadWrite);
        file.close();
    } catch (const hw::DosError& e) {
        if (e.number != hw::err::FileNotFound) {
            problem(
                "SKRIBO.ASC: " + e.detail,
                error_words(e.number) + " when a caller has typed a mark",
                "the wall must be a file (or a link to one) the door's user may read and write");
            return;
        }
    }
    // Where the wall's own file is (through a symbolic link, the target's directory): the door
    // creates it there, SCROLL keeps SKRIBO.OLD beside it, scrawlix-wall remove SKRIBO.DEL.
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        const fs::path link = fs::read_symlink(path, ec);
        target = link.is_absolute() ? link : fs::path(path).parent_path() / link;
    }
    const bool there = fs::exists(fs::status(path, ec));
    const std::string where = target.parent_path().string();
    std::string why;
    int dir_errno = 0;
    const bool dir_ok = writable_dir(where, why, &dir_errno);
    if (there)
        ok("SKRIBO.ASC: " + path + " can be read and written");
    else if (dir_ok)
        ok("SKRIBO.ASC: not there yet; the first mark creates " + target.string());
    else
        problem("SKRIBO.ASC: not there, and " + where + " cannot be written: " + why,
                error_words(hw::dos_error_from_errno(dir_errno)) +
                    " when a caller has typed a mark",
                "create the wall (touch SKRIBO.ASC) or let the door's user write " + where);
    if (there && !dir_ok)
        warning(where + ", the wall's directory, cannot be written: " + why,
                "appends in place all the same",
                "let the door's user write it, so SCROLL can keep SKRIBO.OLD beside the wall");
}

// The first executable of `dir` whose name is `name` without regard to case, as the door's
// interpreter finds SCROLL in the current directory.
std::string program_in(const std::string& dir, const std::string& name, bool& not_executable) {
    std::error_code ec;
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string n = entry.path().filename().string();
        if (n.size() != name.size() ||
            !std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) ==
                       std::toupper(static_cast<unsigned char>(b));
            }))
            continue;
        found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    for (const std::string& p : found) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (access(p.c_str(), X_OK) == 0) return p;
            not_executable = true;
        }
    }
    return {};
}

// The sample SCROLL as it is installed: scrawlix-scroll beside this program, else on PATH.
std::string installed_sample() {
    const char* const name = "scrawlix-scroll";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / name;
        if (access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
        if (d.empty() || d[0] != '/') continue; // a relative entry names no place to link to
        const std::string candidate = d + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

void Checker::scroll() {
    const char* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && *comspec != '\0' && access(comspec, X_OK) != 0) {
        problem(std::string("COMSPEC=") + comspec + " cannot be run: " + std::strerror(errno),
                error_words(hw::err::IllegalFunctionCall) + " when a caller has typed a mark",
                "unset COMSPEC (the door then runs SCROLL through /bin/sh) or name an interpreter "
                "that takes -c");
    }
    bool not_executable = false;
    std::string found = program_in(dir_, "SCROLL", not_executable);
    if (!found.empty()) {
        ok("SCROLL: " + found);
        return;
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
        const std::string candidate = (d.empty() ? "." : d) + "/SCROLL";
        if (access(candidate.c_str(), X_OK) == 0) {
            ok("SCROLL: " + candidate + " (on PATH)");
            return;
        }
    }
    const std::string sample = installed_sample();
    warning(not_executable ? "SCROLL is in the door directory but may not be run"
                           : "SCROLL is neither in the door directory nor on PATH",
            "goes on: the interpreter's \"not found\" shows on the sysop's screen and the mark "
            "is stored, but the wall is never trimmed",
            not_executable   ? "chmod +x SCROLL"
            : sample.empty() ? "put a SCROLL program here (the sample SCROLL is installed as "
                               "scrawlix-scroll, which is neither beside this program nor on PATH)"
                             : "link the sample SCROLL here: ln -s " + sample + " SCROLL");
}

void Checker::settings() {
    std::error_code ec;
    const auto value = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    const std::string charset = value("SCRAWLIX_CHARSET");
    if (!charset.empty() && charset != "cp437" && charset != "utf-8")
        warning("SCRAWLIX_CHARSET=" + charset + " is neither cp437 nor utf-8",
                "sends the caller code page 437", "set it to cp437 or utf-8, or leave it unset");
    const std::string console = value("SCRAWLIX_CONSOLE");
    if (!console.empty() && console != "auto" && console != "headless" && console != "terminal")
        warning("SCRAWLIX_CONSOLE=" + console + " is none of auto, headless, terminal",
                "chooses its console as for auto",
                "set it to auto, headless or terminal, or leave it unset");

    const char* log_setting = std::getenv("SCRAWLIX_LOG");
    hw::host::LogSink sink(log_setting, "scrawlix");
    std::string why;
    switch (sink.where()) {
    case hw::host::LogSink::Where::Off:
        ok("the session log is off (SCRAWLIX_LOG=off)");
        break;
    case hw::host::LogSink::Where::SystemLog:
        if (fs::exists("/dev/log", ec))
            ok("the session log goes to the system log (journalctl -t scrawlix)");
        else
            warning("the session log goes to the system log, but there is no /dev/log",
                    "goes on, and the log's lines are lost",
                    "run a syslog daemon or journald, or set SCRAWLIX_LOG to a file");
        break;
    case hw::host::LogSink::Where::File: {
        // A relative path is the door's: from the door directory.
        fs::path file = log_setting;
        if (file.is_relative()) file = fs::path(dir_) / file;
        const bool there = fs::exists(fs::symlink_status(file, ec));
        struct stat st {};
        if (there && ::lstat(file.c_str(), &st) == 0) {
            // The door follows no link there and writes only a file of its own user's.
            if (S_ISLNK(st.st_mode))
                why = "it is a symbolic link, which the door does not follow";
            else if (S_ISDIR(st.st_mode))
                why = "it is a directory";
            else if (st.st_uid != ::geteuid())
                why = "it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
                      std::to_string(::geteuid()) + " that checks";
            else if (st.st_nlink != 1)
                why = "it has more than one link";
        }
        const bool writable = there ? why.empty() && access(file.c_str(), W_OK) == 0
                                    : writable_dir(file.parent_path().string(), why);
        if (writable)
            ok("the session log goes to " + file.string());
        else
            warning("the session log " + file.string() + " cannot be written" +
                        (why.empty() ? "" : ": " + why),
                    "goes on, and the log's lines are lost",
                    "let the door's user write it, or set SCRAWLIX_LOG elsewhere");
        break;
    }
    }
    if (!writable_dir(dir_, why))
        warning("the door directory cannot be written: " + why,
                "gives a headless session no console socket",
                "let the door's user write the door directory, or scrawlix-console cannot attach");
}

std::string field(const std::string& bytes) {
    return hw::log_visible(bytes);
}

} // namespace

std::vector<Finding> check_door(const std::string& dir) {
    std::error_code ec;
    const std::string canonical = fs::canonical(dir, ec).string();
    DoorFiles files(ec ? dir : canonical);
    hw::Machine m;
    m.files = &files;
    hw::install(m);
    kit_reset();
    Checker c(ec ? dir : canonical);
    try {
        if (c.config() && c.drop_file()) {
            c.lock_test();
            c.reread();
            c.line();
        }
        c.wall();
        c.scroll();
        c.settings();
    } catch (const hw::DosError& e) {
        c.problem("the check stopped: " + e.detail, error_words(e.number),
                  "look at the door directory by hand");
    } catch (const std::exception& e) {
        c.problem(std::string("the check stopped: ") + e.what(), "",
                  "look at the door directory by hand");
    }
    kit::initdoor_reset();
    hw::install(hw::Machine{});
    return c.findings;
}

std::string report(const std::vector<Finding>& findings) {
    std::string out;
    int problems = 0, warnings = 0;
    for (const Finding& f : findings) {
        const char* label = f.kind == Finding::Ok        ? "ok      "
                            : f.kind == Finding::Warning ? "warning "
                                                         : "PROBLEM ";
        problems += f.kind == Finding::Problem;
        warnings += f.kind == Finding::Warning;
        out += std::string("  ") + label + " " + field(f.what) + "\n";
        if (!f.door_says.empty()) out += "           the door: " + field(f.door_says) + "\n";
        if (!f.to_do.empty()) out += "           to do: " + field(f.to_do) + "\n";
    }
    if (problems == 0)
        out += "A call would start" +
               (warnings
                    ? " (" + std::to_string(warnings) + " warning" + (warnings > 1 ? "s" : "") + ")"
                    : std::string()) +
               ".\n";
    else
        out += std::to_string(problems) + (problems > 1 ? " problems" : " problem") +
               ": a call would not start as it should.\n";
    return out;
}

bool call_would_start(const std::vector<Finding>& findings) {
    for (const Finding& f : findings)
        if (f.kind == Finding::Problem) return false;
    return true;
}

} // namespace wall_tool
