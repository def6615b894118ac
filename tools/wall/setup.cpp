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
#include "tools/wall/commands.h"

#include "scrawlix/dropfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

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
    "                       program)\n";

int bad(const std::string& why) {
    std::fprintf(stderr, "scrawlix-wall setup: %s\n%s", why.c_str(), SetupUsage);
    return 2;
}

// The bytes of a text the sysop gave, for a message: controls shown as ^X.
std::string shown(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 32 || c == 127) {
            out += '^';
            out += static_cast<char>(c == 127 ? '?' : c + 64);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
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
      << "cd " << quoted((o.base / "node").string()) << "\"$1\" || exit 1\n"
      << "SCRAWLIX_COM1=$wiring SCRAWLIX_CONSOLE=${3:-auto} exec " << quoted(o.door) << "\n";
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
               "\n    args: [\"{node}\", \"tcp:localhost:{srvPort}\"]";
    if (o.bbs == "magicka")
        return "Magicka (doors.ini, Stdio = false: the node and the socket are the arguments):\n"
               "    Command = " +
               start;
    return "The door command for node K (WIRING as the BBS hands the caller over: stdio,\n"
           "telnet:N, socket:N or tcp:HOST:PORT):\n    " +
           start + " K WIRING";
}

// What a path holds now, told apart as setup needs it.
enum class Found { Nothing, Same, Other };

Found file_state(const fs::path& path, const std::string& bytes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Found::Nothing;
    if (!S_ISREG(st.st_mode)) return Found::Other;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream have;
    have << in.rdbuf();
    return in && have.str() == bytes ? Found::Same : Found::Other;
}

Found link_state(const fs::path& path, const fs::path& target) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Found::Nothing;
    if (!S_ISLNK(st.st_mode)) return Found::Other;
    std::error_code ec;
    return fs::read_symlink(path, ec) == target && !ec ? Found::Same : Found::Other;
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

// Writes a file that is not there yet: never over anything (O_EXCL), whole or not at all.
void make_file(Report& r, const fs::path& path, const std::string& bytes, mode_t mode) {
    switch (file_state(path, bytes)) {
    case Found::Same:
        return;
    case Found::Other:
        kept_note(r, path, "another file");
        return;
    case Found::Nothing:
        break;
    }
    const fs::path part = path.string() + ".setup-part";
    ::unlink(part.c_str());
    std::FILE* f = nullptr;
    {
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) return failed_note(r, path, "open");
        f = ::fdopen(fd, "wb");
        if (!f) {
            ::close(fd);
            return failed_note(r, path, "open");
        }
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() &&
                         std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    std::fclose(f);
    // link() never replaces: a file that came meanwhile stays, and the part goes.
    if (!written || ::link(part.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(part.c_str());
        errno = saved;
        if (saved == EEXIST) return kept_note(r, path, "made meanwhile");
        return failed_note(r, path, "write");
    }
    ::unlink(part.c_str());
    ::chmod(path.c_str(), mode);
    ++r.made;
}

void make_link(Report& r, const fs::path& path, const fs::path& target) {
    switch (link_state(path, target)) {
    case Found::Same:
        return;
    case Found::Other:
        kept_note(r, path, "not a link to the file setup links");
        return;
    case Found::Nothing:
        break;
    }
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        if (errno == EEXIST) return kept_note(r, path, "made meanwhile");
        return failed_note(r, path, "symlink");
    }
    ++r.made;
}

void make_dir(Report& r, const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) kept_note(r, path, "no directory");
        return;
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return failed_note(r, path, "mkdir");
    ++r.made;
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
    for (const std::string* text : {&o.drop_dir, &o.drop_name, &o.bbs_name, &o.scroll, &o.door})
        if (!plain_line(*text)) return bad("an option holds a control character");
    if (o.door.empty()) o.door = beside_this_program("scrawlix").string();

    std::error_code ec;
    o.base = fs::absolute(base, ec).lexically_normal();
    if (ec) return bad("cannot name " + shown(base));
    if (o.base.has_filename() == false) o.base = o.base.parent_path();
    if (!plain_line(o.base.string())) return bad("BASE holds a control character");
    if (!o.scroll.empty()) o.scroll = fs::absolute(o.scroll).lexically_normal().string();

    Report r;
    fs::create_directories(o.base, ec);
    if (ec) {
        std::fprintf(stderr, "scrawlix-wall setup: cannot make %s: %s\n",
                     shown(o.base.string()).c_str(), ec.message().c_str());
        return 1;
    }
    const fs::path wall = o.base / DefaultWall;
    struct stat st {};
    if (::lstat(wall.c_str(), &st) != 0) {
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
        make_file(r, wall, bytes, 0664);
    }
    make_file(r, o.base / "start", start_script(o), 0755);
    for (int node = 1; node <= o.nodes; ++node) {
        const fs::path dir = o.base / ("node" + std::to_string(node));
        make_dir(r, dir);
        make_file(r, dir / "DOOR.CNF", door_cnf(o, node), 0644);
        make_link(r, dir / "door.sys", fs::path(node_drop_dir(o.drop_dir, node)) / o.drop_name);
        make_link(r, dir / DefaultWall, wall);
        if (!o.scroll.empty()) make_link(r, dir / "SCROLL", o.scroll);
    }

    std::printf("%d node(s) in %s: %d made, %d left as they were\n", o.nodes,
                shown(o.base.string()).c_str(), r.made, r.kept);
    std::printf("%s\n", door_command(o).c_str());
    if (r.failed > 0) return 1;
    return 0;
}

} // namespace wall_tool
