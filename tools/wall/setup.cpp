// scrawlix-wall setup: the door directories of N nodes that share one wall, as a BBS runs the
// door, and the start script the BBS's door command calls.
//
//   BASE/SKRIBO.ASC         the shared wall (a copy of --wall, or empty), made only when missing
//   BASE/start              the start script: NODE and WIRING in, the door started in BASE/nodeNODE
//   BASE/nodeK/DOOR.CNF     line 1 the directory the BBS writes node K's drop file to
//   BASE/nodeK/door.sys  -> that drop file
//   BASE/nodeK/SKRIBO.ASC -> BASE/SKRIBO.ASC
//   BASE/nodeK/SCROLL    -> the SCROLL given, if one is
//
// What is there already and is what setup would make stays; what is there and is anything else
// (a wall, a file the sysop changed) is never written over: setup names it and goes on. So it
// may be run again, with more nodes, at any time.
//
// Nothing is made through a link: each directory setup makes or enters is opened without
// following one (O_NOFOLLOW | O_DIRECTORY) and must belong to the user running setup or to
// --owner's before anything is made in it, and each name in it is made and looked at by that
// descriptor. --owner gives the tree to the BBS's user; as root it is needed, since a wall of
// root's is one the door, run as the BBS's user, cannot append to.
#include "tools/wall/commands.h"

#include "hw/log.h"

#include "scrawlix/dropfile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wall_tool {

namespace {

namespace fs = std::filesystem;

constexpr int MostNodes = 999;

struct SetupOptions {
    fs::path base;
    int nodes = 0;
    std::string drop_dir; // a pattern with %N for the node number
    std::string drop_name = "DOOR.SYS";
    std::string bbs = "other";
    std::string bbs_name = "the BBS";
    std::string scroll;
    std::string wall;
    std::string door;
    std::string charset; // "" (not set by the script), cp437 or utf-8
    bool log_given = false;
    std::string log;    // SCRAWLIX_LOG as the script sets it: "" the system log, off, or a path
    bool owned = false; // --owner given
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
};

const char* const SetupUsage =
    "usage: scrawlix-wall setup --nodes N --drop-dir PATTERN [options] BASE\n"
    "Makes BASE/node1 ... BASE/nodeN, door directories sharing the wall BASE/SKRIBO.ASC, and\n"
    "BASE/start, the script the BBS's door command runs; then prints that command line.\n"
    "Run again with more nodes, it adds them; it never writes over a file it did not make.\n"
    "  --nodes N            the number of nodes (1 to 999)\n"
    "  --drop-dir PATTERN   the directory the BBS writes node %N's drop file to, with %N for\n"
    "                       the node number: /home/bbs/node%N, /home/bbs/temp%N\n"
    "  --drop-name NAME     the drop file's name there: DOOR.SYS (the default), DOOR32.SYS,\n"
    "                       DORINFOn.DEF or CHAIN.TXT\n"
    "  --bbs NAME           synchronet, mystic, enigma, magicka or other (default): whose\n"
    "                       door command line to print\n"
    "  --bbs-name TEXT      the BBS's name, shown when a caller goes back (DOOR.CNF line 2)\n"
    "  --scroll PATH        a SCROLL program to link into every node (scrawlix-scroll)\n"
    "  --wall FILE          the shared wall starts as a copy of FILE (only when it is missing)\n"
    "  --door PATH          the door the start script runs (default: scrawlix beside this\n"
    "                       program)\n"
    "  --charset C          utf-8 or cp437: the start script sets SCRAWLIX_CHARSET to C, for\n"
    "                       a BBS that does not translate code page 437 for UTF-8 callers\n"
    "                       itself (unset unless given)\n"
    "  --log WHERE          PATH, syslog or off: the start script sets SCRAWLIX_LOG, so the\n"
    "                       session log goes to the file PATH, the system log or nowhere\n"
    "                       (inherited from the BBS unless given)\n"
    "  --owner USER[:GROUP] the BBS's user (and group), names or numbers as chown takes\n"
    "                       them: the directories, DOOR.CNF, the wall and the start script\n"
    "                       are given to it; needed when setup runs as root\n";

int bad(const std::string& why) {
    std::fprintf(stderr, "scrawlix-wall setup: %s\n%s", why.c_str(), SetupUsage);
    return 2;
}

// The bytes of a text the sysop gave, for a message.
std::string shown(std::string_view text) {
    // As the log shows a name from outside: controls, DEL and Unicode's format characters (the
    // bidi overrides among them) made visible, so a name cannot turn root's terminal around.
    return hw::log_visible(text);
}

// A path or a text that goes into DOOR.CNF or the start script: one line of printable bytes,
// and for the script nothing the shell would read as more than a word inside single quotes.
bool plain_line(std::string_view text) {
    for (unsigned char c : text)
        if (c < 32 || c == 127) return false;
    return true;
}

fs::path beside_this_program(const char* name) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return name;
    return self.parent_path() / name;
}

std::string node_drop_dir(const std::string& pattern, int node) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'N') {
            out += std::to_string(node);
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string start_script(const SetupOptions& o) {
    // The README's start script, word for word, with this base and this door.
    std::ostringstream s;
    s << "#!/bin/sh\n"
         "# Made by scrawlix-wall setup: starts the door for a caller on node NODE.\n"
      << "#   " << (o.base / "start").string() << " NODE WIRING [CONSOLE]\n"
      << "# WIRING: stdio, a device such as /dev/ttyUSB0, telnet:N, socket:N, tcp:HOST:PORT, a "
         "bare\n"
         "# descriptor number N (telnet:N), or door32:FILE (door32raw:FILE) for the telnet "
         "(raw)\n"
         "# socket whose number is line 2 of a DOOR32.SYS. CONSOLE: auto (the default), or "
         "headless\n"
         "# for a BBS that starts its doors on a pseudo-terminal of its own.\n"
         "case \"$1\" in ''|*[!0-9]*) echo \"start: no node number\" >&2; exit 1 ;; esac\n"
         "wiring=$2\n"
         "case \"$wiring\" in\n"
         "    door32:*) wiring=\"telnet:$(sed -n 2p \"${wiring#door32:}\" | tr -d '\\r')\" ;;\n"
         "    door32raw:*) wiring=\"socket:$(sed -n 2p \"${wiring#door32raw:}\" | tr -d '\\r')\" "
         ";;\n"
         "    ''|*[!0-9]*) ;;\n"
         "    *) wiring=\"telnet:$wiring\" ;;\n"
         "esac\n"
      << "node=" << quoted((o.base / "node").string()) << "\"$1\"\n"
      << "[ -d \"$node\" ] || { echo \"start: there is no node $1 ($node is no directory)\" >&2; "
         "exit 1; }\n"
      << "cd \"$node\" || exit 1\n"
      << "SCRAWLIX_COM1=$wiring SCRAWLIX_CONSOLE=${3:-auto}";
    if (!o.charset.empty()) s << " SCRAWLIX_CHARSET=" << o.charset;
    if (o.log_given) s << " SCRAWLIX_LOG=" << (o.log.empty() ? "" : quoted(o.log));
    s << " exec " << quoted(o.door) << "\n";
    return s.str();
}

std::string door_cnf(const SetupOptions& o, int node) {
    return node_drop_dir(o.drop_dir, node) + "\r\n" + o.bbs_name + "\r\n0\r\n";
}

std::string door_command(const SetupOptions& o) {
    const std::string start = (o.base / "start").string();
    if (o.bbs == "synchronet")
        return "Synchronet (SCFG, External Programs, Online Programs; native, socket I/O, drop "
               "file DOOR32.SYS, --drop-name DOOR32.SYS; the door takes the socket from it):\n"
               "    " +
               start + " %# door32\n  or with the standard I/O method (drop file DOOR.SYS):\n    " +
               start + " %# stdio";
    if (o.bbs == "mystic")
        return "Mystic (a door menu command that writes DOOR.SYS; K is the menu entry's node):\n"
               "    " +
               start + " K stdio";
    if (o.bbs == "enigma")
        return "ENiGMA (abracadabra, dropFileType: DOOR, io: socket):\n    cmd: " + start +
               "\n    args: [\"{node}\", \"tcp:localhost:{srvPort}\", \"headless\"]";
    if (o.bbs == "magicka")
        return "Magicka (doors.ini, Stdio = true, Codepage = CP437): Command = a script that runs\n"
               "    exec " +
               start +
               " \"$1\" stdio\n  or with Stdio = false (the node and the socket are the "
               "arguments):\n    Command = " +
               start;
    return "The door command for node K (WIRING as the BBS hands the caller over: stdio,\n"
           "telnet:N, socket:N or tcp:HOST:PORT):\n    " +
           start + " K WIRING";
}

// USER[:GROUP] as chown takes it: names or numbers; without a group, the user's login group
// (unchanged for a number the password database does not know). False when there is no such
// user or group.
bool parse_owner(const std::string& text, uid_t& uid, gid_t& gid) {
    const size_t colon = text.find(':');
    const std::string user = text.substr(0, colon);
    const auto number = [](const std::string& t, unsigned long& n) {
        const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        return !t.empty() && ec == std::errc() && ptr == t.data() + t.size() && n < 0xFFFFFFFFul;
    };
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    unsigned long n = 0;
    gid = gid_t(-1);
    if (getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
        uid = pw.pw_uid;
        gid = pw.pw_gid;
    } else if (number(user, n)) {
        uid = uid_t(n);
        if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) gid = pw.pw_gid;
    } else {
        return false;
    }
    if (colon == std::string::npos) return true;
    const std::string group_name = text.substr(colon + 1);
    if (group_name.empty()) return true;
    struct group gr {};
    struct group* gfound = nullptr;
    if (getgrnam_r(group_name.c_str(), &gr, buf.data(), buf.size(), &gfound) == 0 && gfound) {
        gid = gr.gr_gid;
        return true;
    }
    if (!number(group_name, n)) return false;
    gid = gid_t(n);
    return true;
}

// A directory setup works in: one descriptor, every name looked up in it, no link followed.
struct Dir {
    int fd = -1;
    fs::path path;
    Dir() = default;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() {
        if (fd >= 0) ::close(fd);
    }
};

// What a name holds now, told apart as setup needs it.
enum class Found { Nothing, Same, Other };

Found file_state(const Dir& dir, const std::string& name, const std::string& bytes) {
    struct stat st {};
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Found::Nothing;
    if (!S_ISREG(st.st_mode) || st.st_size != off_t(bytes.size())) return Found::Other;
    const int fd = ::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Found::Other;
    std::string have(bytes.size() + 1, '\0');
    size_t got = 0;
    for (ssize_t n; got < have.size() && (n = ::read(fd, &have[got], have.size() - got)) > 0;)
        got += size_t(n);
    ::close(fd);
    return got == bytes.size() && have.compare(0, got, bytes) == 0 ? Found::Same : Found::Other;
}

Found link_state(const Dir& dir, const std::string& name, const fs::path& target) {
    struct stat st {};
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Found::Nothing;
    if (!S_ISLNK(st.st_mode)) return Found::Other;
    std::string to(4096, '\0');
    const ssize_t n = ::readlinkat(dir.fd, name.c_str(), to.data(), to.size());
    if (n < 0 || size_t(n) >= to.size()) return Found::Other;
    to.resize(size_t(n));
    return fs::path(to) == target ? Found::Same : Found::Other;
}

struct Report {
    int made = 0;
    int kept = 0;
    int failed = 0;
};

void kept_note(Report& r, const fs::path& path, const char* what) {
    std::fprintf(stderr,
                 "scrawlix-wall setup: %s is there and is not what setup makes (%s); "
                 "left as it is\n",
                 shown(path.string()).c_str(), what);
    ++r.kept;
}

void failed_note(Report& r, const fs::path& path, const char* what) {
    std::fprintf(stderr, "scrawlix-wall setup: cannot make %s: %s: %s\n",
                 shown(path.string()).c_str(), what, std::strerror(errno));
    ++r.failed;
}

// Gives a file or directory setup makes to --owner's user, when one is given.
bool give(const SetupOptions& o, Report& r, int fd, const fs::path& path) {
    if (!o.owned || ::fchown(fd, o.uid, o.gid) == 0) return true;
    failed_note(r, path, "chown");
    return false;
}

// The regular file `name` when it is one (not through a link), given to --owner's user.
void give_existing(const SetupOptions& o, Report& r, const Dir& dir, const std::string& name) {
    if (!o.owned) return;
    const int fd = ::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
        give(o, r, fd, dir.path / name);
    ::close(fd);
}

// Writes a file that is not there yet: never over anything (O_EXCL, then link(), which never
// replaces), whole or not at all.
void make_file(const SetupOptions& o, Report& r, const Dir& dir, const std::string& name,
               const std::string& bytes, mode_t mode) {
    const fs::path path = dir.path / name;
    switch (file_state(dir, name, bytes)) {
    case Found::Same:
        give_existing(o, r, dir, name);
        return;
    case Found::Other:
        kept_note(r, path, "another file");
        return;
    case Found::Nothing:
        break;
    }
    const std::string part = name + ".setup-part";
    // A part left by a run that was stopped: removed only when it is a file, never followed.
    struct stat st {};
    if (::fstatat(dir.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(dir.fd, part.c_str(), 0);
    const int fd =
        ::openat(dir.fd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return failed_note(r, path, "open");
    bool written = true;
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        written = n > 0;
        if (written) done += size_t(n);
    }
    written = written && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const bool given = written && give(o, r, fd, path);
    ::close(fd);
    if (written && !given) {
        ::unlinkat(dir.fd, part.c_str(), 0);
        return;
    }
    // linkat() never replaces: a file that came meanwhile stays, and the part goes.
    if (!written || ::linkat(dir.fd, part.c_str(), dir.fd, name.c_str(), 0) != 0) {
        const int saved = errno;
        ::unlinkat(dir.fd, part.c_str(), 0);
        errno = saved;
        if (saved == EEXIST) return kept_note(r, path, "made meanwhile");
        return failed_note(r, path, "write");
    }
    ::unlinkat(dir.fd, part.c_str(), 0);
    ++r.made;
}

void make_link(const SetupOptions& o, Report& r, const Dir& dir, const std::string& name,
               const fs::path& target) {
    const fs::path path = dir.path / name;
    switch (link_state(dir, name, target)) {
    case Found::Same:
        return;
    case Found::Other:
        kept_note(r, path, "not a link to the file setup links");
        return;
    case Found::Nothing:
        break;
    }
    if (::symlinkat(target.c_str(), dir.fd, name.c_str()) != 0) {
        if (errno == EEXIST) return kept_note(r, path, "made meanwhile");
        return failed_note(r, path, "symlink");
    }
    if (o.owned && ::fchownat(dir.fd, name.c_str(), o.uid, o.gid, AT_SYMLINK_NOFOLLOW) != 0)
        return failed_note(r, path, "chown");
    ++r.made;
}

// Opens a directory setup works in, without following a link, and checks it is the running
// user's or --owner's; gives it to --owner's user. False, said why, when it cannot be used.
bool enter_dir(const SetupOptions& o, Report& r, int parent, const std::string& name,
               const fs::path& path, Dir& dir) {
    dir.path = path;
    dir.fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir.fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            struct stat st {};
            const bool link = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISLNK(st.st_mode);
            kept_note(r, path, link ? "a symbolic link" : "no directory");
            return false;
        }
        failed_note(r, path, "open");
        return false;
    }
    struct stat st {};
    if (::fstat(dir.fd, &st) != 0) {
        failed_note(r, path, "stat");
        return false;
    }
    if (st.st_uid != ::geteuid() && !(o.owned && st.st_uid == o.uid)) {
        kept_note(r, path, "a directory of another user's");
        return false;
    }
    return give(o, r, dir.fd, path);
}

// Makes (when missing) and enters the directory `name` of `parent`.
bool make_dir(const SetupOptions& o, Report& r, const Dir& parent, const std::string& name,
              Dir& dir) {
    const fs::path path = parent.path / name;
    if (::mkdirat(parent.fd, name.c_str(), 0755) == 0)
        ++r.made;
    else if (errno != EEXIST)
        return failed_note(r, path, "mkdir"), false;
    return enter_dir(o, r, parent.fd, name, path, dir);
}

std::string file_bytes(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    ok = static_cast<bool>(in) || in.eof();
    return bytes.str();
}

} // namespace

int setup_command(const Args& args) {
    SetupOptions o;
    std::string base;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(SetupUsage, stdout);
            return 0;
        }
        if (arg.starts_with("--")) {
            if (i + 1 >= args.size()) return bad(arg + " wants a value");
            const std::string& value = args[++i];
            if (arg == "--nodes") {
                if (!whole_number(value, 1, MostNodes, o.nodes))
                    return bad("--nodes wants a number from 1 to 999");
            } else if (arg == "--drop-dir") {
                o.drop_dir = value;
            } else if (arg == "--drop-name") {
                o.drop_name = value;
            } else if (arg == "--bbs") {
                o.bbs = value;
            } else if (arg == "--bbs-name") {
                o.bbs_name = value;
            } else if (arg == "--scroll") {
                o.scroll = value;
            } else if (arg == "--wall") {
                o.wall = value;
            } else if (arg == "--door") {
                o.door = value;
            } else if (arg == "--charset") {
                if (value != "utf-8" && value != "cp437") return bad("--charset is utf-8 or cp437");
                o.charset = value;
            } else if (arg == "--log") {
                if (value.empty()) return bad("--log is a path, syslog or off");
                o.log_given = true;
                o.log = value == "syslog" ? std::string() : value;
            } else if (arg == "--owner") {
                if (!parse_owner(value, o.uid, o.gid))
                    return bad("--owner " + shown(value) + ": no such user or group");
                o.owned = true;
            } else {
                return bad("no option " + shown(arg));
            }
        } else if (base.empty()) {
            base = arg;
        } else {
            return bad("one BASE directory only");
        }
    }
    if (base.empty()) return bad("no BASE directory");
    if (o.nodes == 0) return bad("--nodes is needed");
    if (o.drop_dir.empty()) return bad("--drop-dir is needed");
    if (o.drop_dir.find("%N") == std::string::npos)
        return bad("--drop-dir " + shown(o.drop_dir) +
                   " has no %N: every node needs a drop file of its own");
    if (o.drop_dir[0] != '/') return bad("--drop-dir is an absolute path");
    if (o.bbs != "synchronet" && o.bbs != "mystic" && o.bbs != "enigma" && o.bbs != "magicka" &&
        o.bbs != "other")
        return bad("--bbs is synchronet, mystic, enigma, magicka or other");
    kit::DropKind drop_kind;
    int drop_node = 0;
    if (!kit::drop_kind_of_name(o.drop_name, drop_kind, drop_node))
        return bad("--drop-name is DOOR.SYS, DOOR32.SYS, DORINFO1.DEF to DORINFO9.DEF or "
                   "CHAIN.TXT (in any case)");
    for (const std::string* text :
         {&o.drop_dir, &o.drop_name, &o.bbs_name, &o.scroll, &o.door, &o.log})
        if (!plain_line(*text)) return bad("an option holds a control character");
    if (o.door.empty()) o.door = beside_this_program("scrawlix").string();

    std::error_code ec;
    o.base = fs::absolute(base, ec).lexically_normal();
    if (ec) return bad("cannot name " + shown(base));
    if (o.base.has_filename() == false) o.base = o.base.parent_path();
    if (!plain_line(o.base.string())) return bad("BASE holds a control character");
    if (!o.scroll.empty()) o.scroll = fs::absolute(o.scroll).lexically_normal().string();
    // A relative log file would be taken from each node's directory: one file for all of them.
    if (!o.log.empty() && o.log != "off") o.log = fs::absolute(o.log).lexically_normal().string();
    if (o.charset == "utf-8" && (o.bbs == "synchronet" || o.bbs == "enigma"))
        std::fprintf(stderr,
                     "scrawlix-wall setup: note: %s translates code page 437 for UTF-8 callers "
                     "itself; with --charset utf-8 they get every glyph translated twice\n",
                     o.bbs == "synchronet" ? "Synchronet" : "ENiGMA");

    if (::geteuid() == 0 && !o.owned)
        return bad("run as root, setup needs --owner USER: the BBS's user would not be able "
                   "to write a wall of root's");

    Report r;
    // The directories above BASE are the sysop's; BASE itself is entered as every directory
    // below it is.
    fs::create_directories(o.base.parent_path(), ec);
    if (!ec && ::mkdir(o.base.c_str(), 0755) == 0) ++r.made;
    Dir above, base_dir;
    above.path = o.base.parent_path();
    above.fd = ::open(above.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ec || above.fd < 0 ||
        !enter_dir(o, r, above.fd, o.base.filename().string(), o.base, base_dir)) {
        std::fprintf(stderr, "scrawlix-wall setup: cannot make %s%s%s\n",
                     shown(o.base.string()).c_str(), ec ? ": " : "",
                     ec ? ec.message().c_str() : "");
        return 1;
    }
    const fs::path wall = o.base / DefaultWall;
    struct stat st {};
    if (::fstatat(base_dir.fd, DefaultWall, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        std::string bytes;
        if (!o.wall.empty()) {
            bool ok = false;
            bytes = file_bytes(o.wall, ok);
            if (!ok) {
                std::fprintf(stderr, "scrawlix-wall setup: cannot read the wall %s\n",
                             shown(o.wall).c_str());
                return 1;
            }
        }
        make_file(o, r, base_dir, DefaultWall, bytes, 0664);
    } else {
        give_existing(o, r, base_dir, DefaultWall);
    }
    make_file(o, r, base_dir, "start", start_script(o), 0755);
    for (int node = 1; node <= o.nodes; ++node) {
        Dir dir;
        if (!make_dir(o, r, base_dir, "node" + std::to_string(node), dir)) continue;
        make_file(o, r, dir, "DOOR.CNF", door_cnf(o, node), 0644);
        make_link(o, r, dir, "door.sys", fs::path(node_drop_dir(o.drop_dir, node)) / o.drop_name);
        make_link(o, r, dir, DefaultWall, wall);
        if (!o.scroll.empty()) make_link(o, r, dir, "SCROLL", o.scroll);
    }

    std::printf("%d node(s) in %s: %d made, %d left as they were\n", o.nodes,
                shown(o.base.string()).c_str(), r.made, r.kept);
    std::printf("%s\n", door_command(o).c_str());
    if (r.failed > 0) return 1;
    return 0;
}

} // namespace wall_tool
