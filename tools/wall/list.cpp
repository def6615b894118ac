// scrawlix-wall list: the marks on the wall, oldest first, numbered as remove takes them; with
// --archive the archive's marks before them, with --removed the removed ones after them.
#include "tools/wall/commands.h"
#include "tools/wall/marks_common.h"
#include "tools/wall/marks_removed.h"
#include "tools/wall/marks_text.h"

#include "hw/log.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace wall_tool {

namespace {

constexpr const char* Help =
    "usage: scrawlix-wall list [--archive] [--removed] [WALL]\n"
    "\n"
    "The marks on the wall, oldest first, numbered from 1 as \"remove\" takes them: number,\n"
    "signer and text, in UTF-8, control bytes shown as ^ and a letter (ESC as ^[). What stands\n"
    "before the first mark, the wall's own art, is not listed. WALL is the wall's file,\n"
    "SKRIBO.ASC in the current directory unless named; a symbolic link is followed as the door\n"
    "follows it.\n"
    "\n"
    "  --archive  first the archive SKRIBO.OLD beside the wall (its marks numbered a1, a2, ...)\n"
    "  --removed  then SKRIBO.DEL, the marks taken off by \"remove\" (numbered r1, r2, ...,\n"
    "             as \"restore\" takes them), with when and by whom\n";

constexpr size_t SignerWidthLimit = 24;

size_t signer_width(const std::vector<scroll::Mark>& marks) {
    size_t w = 0;
    for (const scroll::Mark& m : marks) w = std::max(w, columns(shown(m.signer)));
    return std::min(w, SignerWidthLimit);
}

// The wall's own directory (after the wall's one link), where its archive and SKRIBO.DEL lie,
// as the rewrite finds it.
std::string wall_dir(const std::string& wall_name) {
    std::string host, dir, name;
    if (hw::dos_resolve(wall_name, host) != 0 || hw::own_entry(host, dir, name) != 0) return {};
    return dir;
}

int list_beside(const std::string& dir, const std::string& name, bool removed) {
    std::string path;
    if (const int e = hw::dos_resolve(dir + "/" + name, path)) {
        std::fprintf(stderr, "scrawlix-wall list: cannot read %s: %s\n", name.c_str(),
                     error_text(e).c_str());
        return 1;
    }
    std::printf("%s %s:\n", removed ? "Removed marks," : "Archive,", hw::log_visible(path).c_str());
    // Read as the rewrite reads it: by its name in the directory, never through a link.
    hw::FileSystem& files = *hw::machine().files;
    const int dir_fd = files.open_dir(dir);
    hw::DosFile file;
    const int e =
        dir_fd < 0
            ? hw::err::PathNotFound
            : hw::DosFile::try_open_at(dir_fd, dir, std::filesystem::path(path).filename().string(),
                                       hw::FileSystem::Read, file);
    if (dir_fd >= 0) files.close(dir_fd);
    if (e) {
        if (e == hw::err::FileNotFound) return 0; // nothing archived or removed yet
        std::fprintf(stderr, "scrawlix-wall list: cannot read %s: %s\n",
                     hw::log_visible(path).c_str(), error_text(e).c_str());
        return 1;
    }
    if (!removed) {
        const std::vector<scroll::Mark> marks = archive_marks(file);
        const size_t width = signer_width(marks);
        for (size_t i = 0; i < marks.size(); ++i)
            std::printf("%s\n", listing_line("a" + std::to_string(i + 1), marks[i], width).c_str());
        return 0;
    }
    const std::vector<Removed> records = read_removed(file);
    std::vector<scroll::Mark> marks;
    for (const Removed& r : records) marks.push_back(r.mark);
    const size_t width = signer_width(marks);
    for (size_t i = 0; i < records.size(); ++i)
        std::printf("%s  (removed %s by uid %ld)\n",
                    listing_line("r" + std::to_string(i + 1), records[i].mark, width).c_str(),
                    records[i].when.c_str(), records[i].uid);
    return 0;
}

} // namespace

int list_command(const Args& args) {
    const Options o = parse_options(args, {"--help", "--archive", "--removed"}, {});
    if (!o.error.empty()) return usage_error("list", o.error);
    if (o.has("--help")) {
        std::fputs(Help, stdout);
        return 0;
    }
    if (o.positional.size() > 1) return usage_error("list", "one wall at a time");
    const std::string wall_name = o.positional.empty() ? DefaultWall : o.positional[0];

    HostFiles host;
    int status = 0;
    try {
        const std::string dir = wall_dir(wall_name);
        if (o.has("--archive") && !dir.empty()) status |= list_beside(dir, "SKRIBO.OLD", false);
        hw::DosFile wall;
        if (const int e = hw::DosFile::try_open(wall_name, hw::DosFile::ReadOnly, wall)) {
            std::fprintf(stderr, "scrawlix-wall list: cannot read the wall %s: %s\n",
                         hw::log_visible(wall_name).c_str(), error_text(e).c_str());
            return 1;
        }
        const scroll::WallLayout layout = scroll::read_layout(wall);
        if (!layout.parsed) {
            std::fprintf(stderr,
                         "scrawlix-wall list: the last line of %s has no line end, so its marks "
                         "cannot be told apart\n",
                         hw::log_visible(wall_name).c_str());
            return 1;
        }
        std::vector<scroll::Mark> marks;
        for (const scroll::MarkSpan& span : layout.marks)
            marks.push_back(scroll::read_mark(wall, span));
        if (o.has("--archive") || o.has("--removed"))
            std::printf("Wall, %s:\n", hw::log_visible(wall_name).c_str());
        const size_t width = signer_width(marks);
        for (size_t i = 0; i < marks.size(); ++i)
            std::printf("%s\n", listing_line(std::to_string(i + 1), marks[i], width).c_str());
        if (o.has("--removed") && !dir.empty()) status |= list_beside(dir, RemovedName, true);
    } catch (const hw::DosError& e) {
        std::fprintf(stderr, "scrawlix-wall list: cannot read %s: %s\n",
                     hw::log_visible(wall_name).c_str(), error_text(e.number).c_str());
        return 1;
    }
    return status;
}

} // namespace wall_tool
