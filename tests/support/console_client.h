// A console on the other end of a door's console socket, as raw as a test needs it.
#pragma once

#include "hw/host/console/console_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace harness {

class ConsoleClient {
public:
    explicit ConsoleClient(const std::filesystem::path& dir) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, (dir / hw::host::console::SocketName).c_str(),
                     sizeof a.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    ~ConsoleClient() { close(); }
    ConsoleClient(const ConsoleClient&) = delete;
    ConsoleClient& operator=(const ConsoleClient&) = delete;
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What has come, without waiting for more.
    std::string take() {
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    // The door closed its end (after what it sent was read).
    bool closed_by_door() {
        take();
        char c;
        return recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

} // namespace harness
