// SCROLL, the sample: run by the door in its directory before every append, it keeps the wall
// SKRIBO.ASC there to its newest marks, so a wall does not grow without end, and moves the older
// ones to the archive SKRIBO.OLD beside it. What it writes is shown in the sysop's local
// window.
//   SCROLL [MARKS] [--as-root]   the number of marks to keep, 20 when not given
//   SCROLL --version
// Run as root, it works as the owner of the wall's directory (hw/host/owner.h); --as-root keeps
// root in a directory of root's alone.
// Exit status 0, 1 when the wall could not be read or written (left as it was), 2 when it
// refused to work as root there.
#include "tools/scroll/wall_trim.h"

#include "hw/host/host_files.h"
#include "hw/host/owner.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include "scrawlix_version.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int64_t DefaultMarks = 20;
constexpr const char* WallName = "SKRIBO.ASC";

} // namespace

int main(int argc, char** argv) {
    // A file size limit the door's user runs under is then a failed write (EFBIG) that the
    // rewrite undoes, not a kill halfway through the archive.
    std::signal(SIGXFSZ, SIG_IGN);
    int64_t keep = DefaultMarks;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("scrawlix-scroll %s\n", SCRAWLIX_VERSION);
        return 0;
    }
    bool as_root = false, counted = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--as-root") == 0) {
            as_root = true;
            continue;
        }
        const char* end = arg + std::strlen(arg);
        const auto [ptr, ec] = std::from_chars(arg, end, keep);
        if (counted || ec != std::errc() || ptr != end || keep < 1) {
            std::fprintf(stderr, "SCROLL: the number of marks to keep must be 1 or more\n");
            return 1;
        }
        counted = true;
    }

    hw::HostFileSystem files;
    hw::Machine machine;
    machine.files = &files;
    hw::install(machine);
    std::string host, dir, name;
    if (hw::dos_resolve(WallName, host) == 0 && hw::own_entry(host, dir, name) == 0)
        if (const int status = hw::host::work_as_owner("SCROLL", dir, as_root)) return status;
    try {
        const scroll::TrimResult r = scroll::trim_wall(WallName, keep);
        if (r.what == scroll::Trim::Unparsed)
            std::printf("SCROLL: %s does not end with a line end; left as it is\n", WallName);
        if (r.what == scroll::Trim::Trimmed)
            std::printf("SCROLL: %lld old mark(s) moved from %s to %s, %lld kept\n",
                        static_cast<long long>(r.dropped), WallName, r.archive.c_str(),
                        static_cast<long long>(r.marks - r.dropped));
    } catch (const hw::DosError& e) {
        std::fprintf(stderr, "SCROLL: %s left as it is: error %d%s%s\n", WallName, e.number,
                     e.detail.empty() ? "" : ": ", e.detail.c_str());
        return 1;
    }
    return 0;
}
