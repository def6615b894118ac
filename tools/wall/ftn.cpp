// scrawlix-wall ftn export | import | sync: the wall's marks carried over an echo of a
// FidoNet-technology network (tools/wall/ftn_exchange.h), for the BBS's event scheduler or cron.
#include "tools/wall/commands.h"
#include "tools/wall/ftn_exchange.h"
#include "tools/wall/marks_common.h"
#include "tools/wall/marks_edit.h"
#include "tools/wall/marks_text.h"
#include "tools/wall/render_wall.h"

#include "hw/host/host_log.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"
#include "wall/append.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wall_tool {

namespace {

constexpr const char* Help =
    "usage: scrawlix-wall ftn [--as-root] export|import|sync [WALL]\n"
    "\n"
    "Carries the wall's marks over an echo of a FidoNet-technology network, as configured in\n"
    "SKRIBO.FTN beside the wall (address, tag, packets, jam, origin, show-bbs, password).\n"
    "  export  every mark of this wall not sent yet, as echomail in one packet written into\n"
    "          the directory the tosser takes local packets from (packets =)\n"
    "  import  every message of the echo's JAM base (jam =) that another system wrote and that\n"
    "          was not taken yet, as a mark appended to the wall as the door appends it, the\n"
    "          sample SCROLL beside the wall run first\n"
    "  sync    import, then export\n"
    "What went out and came in is kept in SKRIBO.FTL beside the wall. WALL is the wall's file,\n"
    "SKRIBO.ASC in the current directory unless named. Each run writes one line to the log\n"
    "SCRAWLIX_LOG names (the system log when it is unset). Run as root, it works as the owner\n"
    "of the wall's directory.\n"
    "\n"
    "  --as-root  run as root keeps root (the wall's directory must be root's and writable by\n"
    "             no one else)\n";

constexpr off_t ConfigLimit = 64 * 1024;
constexpr off_t LedgerLimit = 64 * 1024 * 1024;

// What could not be done (exit 1), and a configuration that is wrong (exit 2).
struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A small regular file in `dir`, read whole; false when it is not there.
bool read_small(int dir, const char* name, off_t limit, std::string& out) {
    Fd f(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (f.fd < 0) {
        if (errno == ENOENT) return false;
        throw Failed(std::string("cannot read ") + name + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw Failed(std::string(name) + " is not a regular file");
    if (st.st_size > limit) throw Failed(std::string(name) + " is larger than it can be");
    out.assign(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::read(f.fd, out.data() + got, out.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw Failed(std::string("cannot read ") + name + ": " + std::strerror(errno));
        if (r == 0) break;
        got += size_t(r);
    }
    out.resize(got);
    return true;
}

// `text` as the writer of replace_file and new_named_file takes it.
auto bytes_of(const std::string& text) {
    return [&text](const std::function<bool(std::string_view)>& sink) { return sink(text); };
}

struct Place {
    std::string wall;   // the wall as named, a host path
    std::string beside; // the directory of the wall's own file (the one link followed)
    std::string named;  // the directory of the wall as named
};

Place place_of_wall(const std::string& wall_name) {
    Place p;
    std::string name;
    if (const int e = hw::dos_resolve(wall_name, p.wall))
        throw Failed("cannot find " + shown(wall_name) + ": " + error_text(e));
    if (const int e = hw::own_entry(p.wall, p.beside, name))
        throw Failed("cannot find " + shown(wall_name) + ": " + error_text(e));
    std::error_code ec;
    p.named = std::filesystem::absolute(p.wall, ec).parent_path().string();
    return p;
}

// The sample SCROLL beside the wall (where it is named, else beside its own file), run in that
// directory and waited for, as the door runs it before each mark.
void run_scroll(const Place& p) {
    for (const std::string& dir : {p.named, p.beside}) {
        const std::string program = dir + "/SCROLL";
        if (::access(program.c_str(), X_OK) != 0) continue;
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) throw Failed(std::string("cannot start SCROLL: ") + std::strerror(errno));
        if (pid == 0) {
            // Through the shell, as the door runs it: a script without a #! line runs too.
            if (::chdir(dir.c_str()) == 0)
                ::execl("/bin/sh", "sh", "-c", "./SCROLL", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
}

class Run {
public:
    Run(const std::string& wall_name) : place_(place_of_wall(wall_name)) {
        dir_.fd = ::open(place_.beside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_.fd < 0)
            throw Failed("cannot open " + shown(place_.beside) + ": " + std::strerror(errno));
        // One run at a time for a wall: its directory is the lock.
        while (::flock(dir_.fd, LOCK_EX) != 0)
            if (errno != EINTR) throw Failed(std::string("cannot lock: ") + std::strerror(errno));
        std::string text;
        if (!read_small(dir_.fd, ftn::ConfigName, ConfigLimit, text))
            throw Failed(std::string("no ") + ftn::ConfigName + " beside the wall in " +
                         shown(place_.beside));
        if (const std::string e = ftn::parse_config(text, config_); !e.empty())
            throw Bad(std::string(ftn::ConfigName) + ", " + e);
        if (read_small(dir_.fd, ftn::LedgerName, LedgerLimit, text)) {
            if (const std::string e = ftn::parse_ledger(text, ledger_); !e.empty())
                throw Failed(std::string(ftn::LedgerName) + ", " + e +
                             "; it is left as it is, and nothing is done");
        }
    }
    std::vector<scroll::Mark> marks() const {
        try {
            return wall_marks(place_.wall);
        } catch (const hw::DosError& e) {
            if (e.number == hw::err::FileNotFound) return {};
            throw Failed("cannot read " + shown(place_.wall) + ": " + error_text(e.number));
        }
    }

    void save_ledger() {
        const std::string text = ftn::ledger_text(ledger_);
        std::string error;
        if (!replace_file(place_.beside + "/" + ftn::LedgerName, bytes_of(text), error))
            throw Failed("cannot write " + shown(error));
    }

    std::string export_marks() {
        if (config_.packets.empty())
            throw Bad(std::string(ftn::ConfigName) + " names no packets directory (packets =)");
        const std::vector<scroll::Mark> out = ftn::unsent(marks(), ledger_);
        std::vector<ftn::Outgoing> messages;
        const std::time_t now = std::time(nullptr);
        for (const scroll::Mark& m : out) {
            const std::string text = ftn::held(m.text, ftn::MarkLimit);
            std::string from = ftn::held(m.signer, ftn::NameLimit);
            if (text.empty() || from.empty()) continue;
            messages.push_back({from, text, ftn::next_serial(ledger_, now), now});
        }
        std::string packet_name;
        if (!messages.empty()) {
            // Named by the first message's serial, or the numbers after it while one is taken.
            const uint32_t first = messages.front().serial;
            const auto name_at = [first](int n) {
                char name[16];
                std::snprintf(name, sizeof name, "%08x.pkt", unsigned(first + uint32_t(n)));
                return std::string(name);
            };
            const std::string packet = ftn::packet(config_, messages, now);
            std::string error;
            packet_name = new_named_file(config_.packets, name_at, bytes_of(packet), error);
            if (packet_name.empty()) throw Failed("cannot write a packet: " + shown(error));
        }
        if (!out.empty()) save_ledger();
        return std::to_string(messages.size()) + " mark(s) sent" +
               (packet_name.empty() ? "" : " in " + shown(config_.packets + "/" + packet_name));
    }

    std::string import_marks() {
        if (config_.jam.empty())
            throw Bad(std::string(ftn::ConfigName) + " names no JAM base (jam =)");
        ftn::Importer importer(config_, marks(), ledger_);
        const ftn::JamRead r =
            ftn::read_jam(config_.jam, [&](const ftn::JamMessage& m) { importer.offer(m); });
        if (!r.problem.empty())
            throw Failed("the JAM base " + shown(config_.jam) + " cannot be read: " + r.problem);
        try {
            for (const ftn::NewMark& m : importer.marks()) {
                run_scroll(place_);
                wall::append_mark(place_.wall, m.text, m.signer);
                importer.added(m);
            }
        } catch (const hw::DosError& e) {
            // The marks added so far are on the wall and in the ledger; the rest are taken
            // again next time.
            try {
                save_ledger();
            } catch (const Failed&) {
            }
            throw Failed("cannot append to " + shown(place_.wall) + ": " + error_text(e.number) +
                         " (" + std::to_string(importer.count.added) + " mark(s) added before)");
        }
        save_ledger();
        std::string said = std::to_string(importer.count.added) + " mark(s) taken";
        if (importer.count.present)
            said += ", " + std::to_string(importer.count.present) + " on the wall already";
        if (r.broken) said += ", " + std::to_string(r.broken) + " broken message(s) passed over";
        if (importer.left) said += ", " + std::to_string(importer.left) + " left for the next run";
        return said;
    }

    const ftn::Config& config() const { return config_; }

private:
    Place place_;
    Fd dir_;
    ftn::Config config_;
    ftn::Ledger ledger_;
};

} // namespace

int ftn_command(const Args& args) {
    const Options o = parse_options(args, {"--help", "--as-root"}, {});
    if (!o.error.empty()) return usage_error("ftn", o.error);
    if (o.has("--help")) {
        std::fputs(Help, stdout);
        return 0;
    }
    if (o.positional.empty()) return usage_error("ftn", "export, import or sync?");
    const std::string what = o.positional[0];
    if (what != "export" && what != "import" && what != "sync")
        return usage_error("ftn", "no ftn command \"" + shown(what) + "\"");
    if (o.positional.size() > 2) return usage_error("ftn", "one wall at a time");
    const std::string wall_name = o.positional.size() == 2 ? o.positional[1] : DefaultWall;

    HostFiles host;
    // As root over a BBS tree its own user can write, the work is done as that user.
    if (const int status = work_as_wall_owner("ftn", wall_name, o.has("--as-root"))) return status;
    hw::host::LogSink log(std::getenv("SCRAWLIX_LOG"), "scrawlix-wall");
    std::string said;
    try {
        Run run(wall_name);
        const std::string tag = run.config().tag;
        if (what != "export") {
            said = "import from " + tag + ": " + run.import_marks();
        }
        if (what != "import") {
            if (!said.empty()) said += "; ";
            said += "export to " + tag + ": " + run.export_marks();
        }
    } catch (const Bad& e) {
        std::fprintf(stderr, "scrawlix-wall ftn: %s\n", e.what());
        log.write(std::string("ftn ") + what + ": " + e.what(), hw::host::LogSink::Level::Error);
        return 2;
    } catch (const Failed& e) {
        std::fprintf(stderr, "scrawlix-wall ftn %s: %s\n", what.c_str(), e.what());
        log.write(std::string("ftn ") + what + ": " + e.what(), hw::host::LogSink::Level::Error);
        return 1;
    } catch (const Refused& e) {
        std::fprintf(stderr, "scrawlix-wall ftn %s: %s\n", what.c_str(), e.what());
        log.write(std::string("ftn ") + what + ": " + e.what(), hw::host::LogSink::Level::Error);
        return 1;
    }
    std::printf("%s\n", said.c_str());
    log.write("ftn " + what + ", " + shown(wall_name) + ": " + said);
    return 0;
}

} // namespace wall_tool
