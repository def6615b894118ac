#include "hw/host/console/console_socket.h"

#include "hw/host/console/console_protocol.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace hw::host::console {

bool socket_address(const std::string& dir, int dirfd, sockaddr_un& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string path = dir + "/" + SocketName;
    // A door directory deep in the file system has a path longer than an address holds.
    if (path.size() >= sizeof address.sun_path && dirfd >= 0)
        path = "/proc/self/fd/" + std::to_string(dirfd) + "/" + SocketName;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

int connect_to_door(const std::string& dir) {
    const int dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return -errno;
    sockaddr_un address;
    socklen_t length = 0;
    int result = -ENAMETOOLONG;
    if (socket_address(dir, dirfd, address, length)) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            result = -errno;
        } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            result = -errno;
            ::close(fd);
        } else {
            result = fd;
        }
    }
    ::close(dirfd);
    return result;
}

bool send_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

bool read_line(int fd, int timeout_ms, std::string& line, std::string& rest) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string got;
    for (;;) {
        const size_t end = got.find('\n');
        if (end != std::string::npos) {
            line = got.substr(0, end);
            rest = got.substr(end + 1);
            return true;
        }
        if (got.size() > 256) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return false;
    }
}

} // namespace hw::host::console
