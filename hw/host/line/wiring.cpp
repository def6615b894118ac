#include "hw/host/line/wiring.h"

#include "hw/machine/whole_number.h"

#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace hw::host {

Charset parse_charset(const char* setting) {
    const std::string_view text = setting ? setting : "";
    if (text.empty() || text == "cp437") return Charset::Cp437;
    if (text == "utf-8") return Charset::Utf8;
    return Charset::Invalid;
}

bool PortWiring::uses_stdio() const {
    if (kind == Kind::Stdio) return true;
    return (kind == Kind::Telnet || kind == Kind::Socket) && fd >= 0 && fd <= 2;
}

PortWiring parse_wiring(int port, const char* setting) {
    PortWiring w;
    std::string_view text = setting ? setting : "";
    w.text = std::string(text);
    w.given = !text.empty();
    if (text.empty()) {
        if (port != 0 && port != 1) return w;
        w.kind = PortWiring::Kind::Device;
        w.path = port == 0 ? "/dev/ttyS0" : "/dev/ttyS1";
        w.text = w.path;
        return w;
    }
    long n = 0;
    if (text == "door32") {
        w.kind = PortWiring::Kind::Door32;
    } else if (text == "stdio") {
        w.kind = PortWiring::Kind::Stdio;
    } else if (text.starts_with("telnet:") && whole_number(text.substr(7), 0, 1 << 20, n)) {
        w.kind = PortWiring::Kind::Telnet;
        w.fd = static_cast<int>(n);
    } else if (text.starts_with("socket:") && whole_number(text.substr(7), 0, 1 << 20, n)) {
        w.kind = PortWiring::Kind::Socket;
        w.fd = static_cast<int>(n);
    } else if (text.starts_with("tcp:")) {
        std::string_view rest = text.substr(4);
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos || colon == 0) return w;
        if (!whole_number(rest.substr(colon + 1), 1, 65535, n)) return w;
        w.kind = PortWiring::Kind::Tcp;
        w.host = std::string(rest.substr(0, colon));
        w.tcp_port = static_cast<int>(n);
    } else if (text.front() == '/') {
        w.kind = PortWiring::Kind::Device;
        w.path = std::string(text);
    }
    return w;
}

PortWiring port_wiring(int port) {
    PortWiring w;
    if (port == 0) w = parse_wiring(0, std::getenv("SCRAWLIX_COM1"));
    if (port == 1) w = parse_wiring(1, std::getenv("SCRAWLIX_COM2"));
    w.charset = parse_charset(std::getenv("SCRAWLIX_CHARSET"));
    return w;
}

DescriptorKind descriptor_kind(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return DescriptorKind::Closed;
    if (S_ISSOCK(st.st_mode)) return DescriptorKind::Socket;
    if (S_ISFIFO(st.st_mode)) return DescriptorKind::Pipe;
    if (S_ISCHR(st.st_mode) && isatty(fd)) return DescriptorKind::Terminal;
    return DescriptorKind::Other;
}

PortWiring unhanded_wiring(const PortWiring& setting, DescriptorKind standard_input) {
    if (setting.given || setting.kind != PortWiring::Kind::Device) return setting;
    if (standard_input != DescriptorKind::Socket && standard_input != DescriptorKind::Pipe)
        return setting;
    PortWiring w = setting;
    w.kind = PortWiring::Kind::Stdio;
    w.path.clear();
    w.text = "stdio";
    return w;
}

PortWiring handed_wiring(const PortWiring& setting, int fd, bool telnet, DescriptorKind handed) {
    if (setting.given && setting.kind != PortWiring::Kind::Door32) return setting;
    PortWiring w = setting;
    w.path.clear();
    if (fd >= 0 && fd <= 2 && handed != DescriptorKind::Socket) {
        // A package that puts the caller on the door's standard input and output writes one
        // of those descriptors as the handle ("1 on Unix"): no socket, so the caller is on
        // stdio.
        w.kind = PortWiring::Kind::Stdio;
        w.fd = -1;
        w.text = "stdio";
        return w;
    }
    w.kind = telnet ? PortWiring::Kind::Telnet : PortWiring::Kind::Socket;
    w.fd = fd;
    w.text = (telnet ? "telnet:" : "socket:") + std::to_string(fd);
    return w;
}

} // namespace hw::host
