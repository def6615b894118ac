#include "tools/telnet_node/node_options.h"

#include "tools/telnet_node/node_dir.h"

#include "hw/machine/whole_number.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace telnet_node {

namespace {

// The options' numbers: six digits at most.
bool whole_number(std::string_view text, long lo, long hi, int& out) {
    return hw::whole_number(text, lo, hi, out, 6);
}

} // namespace

std::string own_program() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string default_door(const std::string& self) {
    if (self.empty()) return "scrawlix";
    return (std::filesystem::path(self).parent_path() / "scrawlix").string();
}

void resolve_paths(Options& o) {
    for (std::string* path : {&o.door, &o.door_dir, &o.nodes_dir}) {
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(*path, ec);
        if (!ec) *path = full.lexically_normal().string();
        // "dir/" would be "dir/" still; the logs name it without the slash.
        if (path->size() > 1 && path->back() == '/') path->pop_back();
    }
}

std::string usage() {
    return "usage: scrawlix-telnet-node [options]\n"
           "A telnet node to try the door with: every caller gets a node directory of its own\n"
           "and a door process. It keeps no users and asks for no password; it is no BBS.\n"
           "  --port N          TCP port to listen on (default 2323; 0 takes any free one)\n"
           "  --address ADDR    numeric address to listen on (default 127.0.0.1, this machine\n"
           "                    only; 0.0.0.0 or :: lets anyone who reaches it call)\n"
           "  --door-dir DIR    the door directory the nodes are made from; its wall is\n"
           "                    shared by every node (default the current directory)\n"
           "  --door PATH       the door binary (default the scrawlix beside this program)\n"
           "  --name NAME       every caller is NAME; no name is asked\n"
           "  --nodes DIR       where node directories are made (default $TMPDIR or /tmp)\n"
           "  --max-callers N   callers at once (default 32)\n"
           "  --max-per-address N  callers at once from one remote address, over IPv6 from\n"
           "                    one /64 (default 4)\n"
           "  --max-unnamed START:RATE:FULL  callers at once who have not given a name yet\n"
           "                    (default 10:30:100): from START on, RATE percent of new\n"
           "                    callers are refused, rising to all of them at FULL; one\n"
           "                    number N is N:100:N. They hold no node\n"
           "  --name-timeout S  seconds from the call a caller has to give a name (default 30)\n"
           "  --negotiation-ms N  the most the node waits for the client's telnet answers\n"
           "                    (default 2000)\n"
           "  --charset C       cp437, utf-8, or auto (the default): what the door sends each\n"
           "                    caller, auto from the terminal type the client tells\n"
           "  --user NAME       run as root, work as NAME (default: as the owner of the\n"
           "                    directory that holds the door directory's wall)\n"
           "  --as-root         run as root, stay root (the wall's directory must be root's\n"
           "                    and writable by no one else)\n"
           "  --version         the node's version\n";
}

bool parse_options(int argc, char** argv, Options& o, std::string& message) {
    o.door = default_door(own_program());
    const char* tmp = std::getenv("TMPDIR");
    o.nodes_dir = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            return true;
        }
        if (arg == "--version") {
            o.version = true;
            return true;
        }
        if (arg == "--as-root") {
            o.as_root = true;
            continue;
        }
        std::string_view value;
        const size_t eq = arg.find('=');
        if (arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            message = "scrawlix-telnet-node: " + std::string(arg) + " wants a value\n" + usage();
            return false;
        }
        bool ok = true;
        if (arg == "--port")
            ok = whole_number(value, 0, 65535, o.port);
        else if (arg == "--address")
            o.address = value;
        else if (arg == "--door-dir")
            o.door_dir = value;
        else if (arg == "--door")
            o.door = value;
        else if (arg == "--nodes")
            o.nodes_dir = value;
        else if (arg == "--max-callers")
            ok = whole_number(value, 1, 999, o.max_callers);
        else if (arg == "--max-per-address")
            ok = whole_number(value, 1, 999, o.max_per_address);
        else if (arg == "--max-unnamed") {
            const std::optional<Startups> startups = parse_startups(value);
            ok = startups.has_value();
            if (ok) o.unnamed = *startups;
        } else if (arg == "--name-timeout")
            ok = whole_number(value, 1, 3600, o.name_seconds);
        else if (arg == "--negotiation-ms")
            ok = whole_number(value, 100, 60000, o.negotiation_ms);
        else if (arg == "--charset")
            ok = (o.charset = value) == "auto" || value == "cp437" || value == "utf-8";
        else if (arg == "--name")
            ok = !(o.name = clean_name(value)).empty();
        else if (arg == "--user")
            o.user = value;
        else {
            message = "scrawlix-telnet-node: unknown option " + std::string(arg) + "\n" + usage();
            return false;
        }
        if (!ok || value.empty()) {
            message = "scrawlix-telnet-node: bad value for " + std::string(arg) + ": " +
                      std::string(value) + "\n";
            return false;
        }
    }
    return true;
}

} // namespace telnet_node
