#include "tools/wall/marks_common.h"

#include "hw/host/owner.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace wall_tool {

HostFiles::HostFiles() {
    hw::Machine m;
    m.files = &files_;
    hw::install(m);
}

HostFiles::~HostFiles() {
    hw::install(hw::Machine{});
}

Options parse_options(const Args& args, const std::vector<std::string>& flags,
                      const std::vector<std::string>& valued) {
    Options o;
    auto known = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    bool options_end = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_end || a.size() < 2 || a[0] != '-' || a == "-") {
            o.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        const size_t eq = a.find('=');
        std::string name = a.substr(0, eq);
        if (name == "-h") name = "--help";
        if (known(flags, name) && eq == std::string::npos) {
            o.values[name];
            continue;
        }
        if (!known(valued, name)) {
            o.error = "no option " + name;
            return o;
        }
        if (eq != std::string::npos) {
            o.values[name].push_back(a.substr(eq + 1));
        } else if (i + 1 < args.size()) {
            o.values[name].push_back(args[++i]);
        } else {
            o.error = name + " needs a value";
            return o;
        }
    }
    return o;
}

int work_as_wall_owner(const std::string& command, const std::string& wall_name, bool as_root) {
    std::string host, dir, name;
    if (hw::dos_resolve(wall_name, host) != 0 || hw::own_entry(host, dir, name) != 0) {
        // No directory to work in: nothing is opened there, and the command says so.
        return 0;
    }
    const std::string tool = "scrawlix-wall " + command;
    return hw::host::work_as_owner(tool.c_str(), dir, as_root);
}

bool parse_number(const std::string& text, int64_t& n) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, n);
    return !text.empty() && text[0] != '-' && text[0] != '+' && ec == std::errc() && ptr == end &&
           n >= 1;
}

int usage_error(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "scrawlix-wall %s: %s\nTry \"scrawlix-wall %s --help\".\n",
                 command.c_str(), message.c_str(), command.c_str());
    return 2;
}

std::string error_text(int number) {
    switch (number) {
    case hw::err::FileNotFound:
        return "there is no such file (error 53)";
    case hw::err::PathNotFound:
        return "there is no such directory (error 76)";
    case hw::err::PermissionDenied:
        return "permission denied (error 70)";
    case hw::err::PathFileAccess:
        return "it is not a regular file (error 75)";
    case hw::err::DiskFull:
        return "the disk is full (error 61)";
    case hw::err::DeviceIO:
        return "an input or output error (error 57)";
    case hw::err::BadFileName:
        return "a bad file name (error 64)";
    default:
        return "error " + std::to_string(number);
    }
}

} // namespace wall_tool
