#include "hw/host/line/line_check.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace hw::host {

namespace {

std::string descriptor_trouble(int fd) {
    const std::string name = "descriptor " + std::to_string(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return name + " is not open: the BBS handed the door no socket there";
    if (!S_ISSOCK(st.st_mode)) return name + " is not a socket";
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return name + " is not a stream socket";
    sockaddr_storage peer{};
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return name + " is a socket with no caller on it (listening or never connected)";
    return {};
}

std::string device_trouble(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISCHR(st.st_mode)) return path + " is no terminal device";
    if (access(path.c_str(), R_OK | W_OK) != 0)
        return path + " cannot be opened for reading and writing: " + std::strerror(errno);
    // Opened as the door opens it, never waiting for the carrier and never as a controlling
    // terminal, and closed at once: a port in use by a call stays as it is.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return path + " cannot be opened: " + std::strerror(errno);
    termios settings;
    const bool terminal = tcgetattr(fd, &settings) == 0;
    ::close(fd);
    if (!terminal)
        return path + " is no terminal (a serial port, a USB adapter, a pseudo-terminal)";
    return {};
}

bool numeric_host(std::string host) {
    if (host == "localhost") return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

} // namespace

std::string line_words(const PortWiring& w) {
    switch (w.kind) {
    case PortWiring::Kind::Device:
        return w.path + " (a device)";
    case PortWiring::Kind::Stdio:
        return "stdio (the door's standard input and output)";
    case PortWiring::Kind::Telnet:
        return w.text + " (a telnet socket)";
    case PortWiring::Kind::Socket:
        return w.text + " (a socket)";
    case PortWiring::Kind::Tcp:
        return w.text + " (a TCP connection)";
    case PortWiring::Kind::Door32:
        return "door32 (the socket a DOOR32.SYS hands over)";
    case PortWiring::Kind::Invalid:
        break;
    }
    return "\"" + w.text + "\" (no wiring the door can read)";
}

std::string line_trouble(const PortWiring& w) {
    switch (w.kind) {
    case PortWiring::Kind::Device:
        return device_trouble(w.path);
    case PortWiring::Kind::Stdio: {
        struct stat st;
        if (fstat(STDIN_FILENO, &st) != 0) return "standard input is closed";
        if (fstat(STDOUT_FILENO, &st) != 0) return "standard output is closed";
        return {};
    }
    case PortWiring::Kind::Telnet:
    case PortWiring::Kind::Socket:
        return descriptor_trouble(w.fd);
    case PortWiring::Kind::Tcp:
        if (!numeric_host(w.host)) return w.host + " is no numeric address and not localhost";
        return {};
    case PortWiring::Kind::Door32:
        return "no DOOR32.SYS hands a socket over";
    case PortWiring::Kind::Invalid:
        break;
    }
    return "\"" + w.text +
           "\" is none of /dev/..., stdio, telnet:N, socket:N, tcp:HOST:PORT, door32";
}

} // namespace hw::host
