#include "tools/telnet_node/node_dir.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace telnet_node {

namespace fs = std::filesystem;

namespace {

const char* const WallName = "SKRIBO.ASC";
const char* const ArchiveName = "SKRIBO.OLD";

// DOOR.SYS lines for a call whose door directory has no DOOR.SYS of its own, or a short one.
const char* const default_door_sys[52] = {
    "COM1:",
    "38400",
    "8",
    "1",
    "38400",
    "Y",
    "N",
    "Y",
    "Y",
    "TELNET CALLER",
    "TELNET",
    "000 000-0000",
    "000 000-0000",
    "",
    "100",
    "1",
    "01/01/25",
    "3600",
    "60",
    "GR",
    "22",
    "N",
    "1",
    "1",
    "12/31/99",
    "1",
    "Z",
    "0",
    "0",
    "0",
    "1024",
    "01/01/70",
    "C:\\BBS",
    "C:\\BBS\\GEN",
    "THE SYSOP",
    "CALLER",
    "00:00",
    "Y",
    "Y",
    "Y",
    "7",
    "0",
    "01/01/25",
    "00:00",
    "00:00",
    "50",
    "0",
    "0",
    "0",
    "Telnet node",
    "0",
    "0",
};

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Copies the entries of `from` into the directory `to`: files copied, or linked from LinkedSize
// up, directories copied whole, symbolic links copied as links; sockets, FIFOs and devices are
// no part of a node and are left out. `skip` tells which entries of `from` not to copy.
void copy_entries(const fs::path& from, const fs::path& to,
                  const std::function<bool(const fs::path&)>& skip) {
    for (const fs::directory_entry& e : fs::directory_iterator(from)) {
        if (skip(e.path())) continue;
        const fs::path into = to / e.path().filename();
        const fs::file_status status = e.symlink_status();
        if (fs::is_symlink(status)) {
            fs::copy_symlink(e.path(), into);
        } else if (fs::is_directory(status)) {
            fs::create_directory(into);
            copy_entries(e.path(), into, [](const fs::path&) { return false; });
        } else if (fs::is_regular_file(status)) {
            if (e.file_size() >= LinkedSize)
                fs::create_symlink(e.path(), into);
            else
                fs::copy_file(e.path(), into);
        }
    }
}

} // namespace

std::string clean_name(std::string_view typed) {
    std::string name;
    for (char c : typed)
        if (c >= ' ' && c <= '~') name += c;
    const size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    name = name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (name.size() > MaxNameLength) name.resize(name.find_last_not_of(' ', MaxNameLength - 1) + 1);
    return name;
}

std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

fs::path find_entry(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        if (same_name(e.path().filename().string(), name)) return e.path();
    return dir / name;
}

std::string door_sys(const std::vector<std::string>& template_lines, int node,
                     const std::string& name) {
    std::string text;
    for (size_t i = 0; i < 52; ++i) {
        std::string line = i < template_lines.size() ? template_lines[i] : default_door_sys[i];
        if (i == 0) line = "COM1:";
        if (i == 3) line = std::to_string(node);
        if (i == 9) line = name;
        text += line + "\r\n";
    }
    return text;
}

std::string door_cnf(const std::vector<std::string>& template_lines) {
    const std::string bbs = template_lines.size() > 1 ? template_lines[1] : "Scrawlix Telnet Node";
    const std::string lock = template_lines.size() > 2 ? template_lines[2] : "0";
    return ".\r\n" + bbs + "\r\n" + lock + "\r\n";
}

fs::path make_node_dir(const fs::path& door_dir, const fs::path& nodes_dir, int node,
                       const std::string& name) {
    const fs::path door = fs::canonical(door_dir);
    std::string pattern =
        (nodes_dir / ("scrawlix-node" + std::to_string(node) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw fs::filesystem_error("cannot make a node directory", fs::path(pattern),
                                   std::error_code(errno, std::generic_category()));
    const fs::path dir = pattern;
    try {
        // The wall and its archive are the door directory's, so every node's marks go to the
        // one wall and what SCROLL archives to the one archive, even before they exist.
        const fs::path wall = find_entry(door, WallName);
        const fs::path archive = find_entry(door, ArchiveName);
        copy_entries(door, dir, [&](const fs::path& p) {
            const std::string entry = p.filename().string();
            return same_name(entry, "DOOR.SYS") || same_name(entry, "DOOR.CNF") || p == wall ||
                   p == archive;
        });
        // A door directory made by setup has its wall as a link to the shared one: the node's
        // link goes to that wall itself, since the wall's rewrite follows one link, not two.
        fs::path wall_target = wall;
        if (fs::is_symlink(fs::symlink_status(wall))) {
            const fs::path to = fs::read_symlink(wall);
            wall_target = (to.is_absolute() ? to : door / to).lexically_normal();
        }
        fs::create_symlink(wall_target, dir / wall.filename());
        fs::create_symlink(archive, dir / archive.filename());
        write_file(dir / "DOOR.SYS",
                   door_sys(read_lines(find_entry(door, "DOOR.SYS")), node, name));
        write_file(dir / "DOOR.CNF", door_cnf(read_lines(find_entry(door, "DOOR.CNF"))));
    } catch (...) {
        remove_node_dir(dir);
        throw;
    }
    return dir;
}

void remove_node_dir(const fs::path& dir) {
    // The removal opens each directory it empties: a node out of descriptors for the moment
    // tries again for up to two seconds, so no node directory is left behind for that.
    std::error_code ec;
    for (int tries = 0; tries < 100; ++tries) {
        ec.clear();
        fs::remove_all(dir, ec); // removes the wall's link, never what it points to
        if (ec != std::errc::too_many_files_open && ec != std::errc::too_many_files_open_in_system)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still short of descriptors remove_all cannot open the directory; an empty one, left by a
    // set-up that failed at its start, goes all the same.
    if (ec) fs::remove(dir, ec);
}

} // namespace telnet_node
