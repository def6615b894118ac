#include "tools/console/door_connection.h"

#include "hw/host/console/console_socket.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console_tool {

namespace {

// A socket whose queue is full takes a connect only once its door accepts: tried again at
// this interval until the deadline.
constexpr int RetryMs = 10;

// Connects the non-blocking `fd`; 0 or an errno.
int connect_within(int fd, const sockaddr_un& address, socklen_t length, Deadline deadline) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return 0;
        const int e = errno;
        if (e == EINTR) continue;
        if (e == EAGAIN) {
            const int left = ms_left(deadline);
            if (left == 0) return ETIMEDOUT;
            ::poll(nullptr, 0, std::min(left, RetryMs));
            continue;
        }
        if (e != EINPROGRESS) return e;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, ms_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ETIMEDOUT;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
}

} // namespace

int ms_left(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

DoorConnection reach_door(const std::string& dir, Deadline deadline) {
    DoorConnection c;
    const int dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (dirfd < 0 || ::fstat(dirfd, &st) != 0) {
        c.error = errno;
        if (dirfd >= 0) ::close(dirfd);
        return c;
    }
    sockaddr_un address;
    socklen_t length = 0;
    if (!hw::host::console::socket_address(dir, dirfd, address, length)) {
        ::close(dirfd);
        c.error = ENAMETOOLONG;
        return c;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        c.error = errno;
        ::close(dirfd);
        return c;
    }
    c.error = connect_within(fd, address, length, deadline);
    ::close(dirfd);
    if (c.error != 0) {
        ::close(fd);
        return c;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        c.error = errno;
        ::close(fd);
        return c;
    }
    if (peer.uid != 0 && peer.uid != st.st_uid) {
        c.refusal = "the socket in " + dir + " is served by user " + std::to_string(peer.uid) +
                    ", who is neither the directory's owner (user " + std::to_string(st.st_uid) +
                    ") nor root: no door of this directory, left alone";
        ::close(fd);
        return c;
    }
    c.fd = fd;
    return c;
}

bool send_within(int fd, const std::string& text, Deadline deadline) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int left = ms_left(deadline);
            if (left == 0 || ::poll(&p, 1, left) == 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace console_tool
