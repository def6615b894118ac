// A caller for the telnet node's tests: a TCP connection to the node, with a telnet client of
// libtelnet's on it that agrees to what a BBS asks and tells its terminal type and window size;
// or, raw, no telnet at all.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstddef> // libtelnet.h uses size_t without including its header
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace node_test {

struct CallerSetup {
    bool telnet = true;
    std::string terminal = "XTERM-TEST";
    int columns = 100, rows = 40;
};

class TelnetCaller {
public:
    using Setup = CallerSetup;

    explicit TelnetCaller(int port, Setup setup = {}) : setup_(std::move(setup)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ADD_FAILURE() << "cannot connect to the node on port " << port;
        if (setup_.telnet) telnet_ = telnet_init(options, on_event, 0, this);
    }
    ~TelnetCaller() {
        if (telnet_) telnet_free(telnet_);
        if (fd_ >= 0) close(fd_);
    }
    TelnetCaller(const TelnetCaller&) = delete;
    TelnetCaller& operator=(const TelnetCaller&) = delete;

    // Reads until `text` has arrived; gives what arrived up to and including it, and keeps the
    // rest for the next read. A missing text fails the test after the wait.
    std::string read_until(std::string_view text, int ms = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t at;
        while ((at = data_.find(text)) == std::string::npos) {
            if (!read_some(until)) {
                ADD_FAILURE() << "no \"" << text << "\" from the node; it sent \"" << data_ << "\"";
                return std::exchange(data_, "");
            }
        }
        std::string got = data_.substr(0, at + text.size());
        data_.erase(0, at + text.size());
        return got;
    }
    // Reads until `text` has arrived, as read_until, or the node hangs up first: false then,
    // which fails nothing (a caller the node may refuse).
    bool reaches(std::string_view text, int ms = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t at;
        while ((at = data_.find(text)) == std::string::npos)
            if (!read_some(until)) return false;
        data_.erase(0, at + text.size());
        return true;
    }
    // Reads until the node hangs up; gives everything that came.
    std::string read_to_end(int ms = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (read_some(until)) {
        }
        if (!ended_) ADD_FAILURE() << "the node did not hang up; it sent \"" << data_ << "\"";
        return std::exchange(data_, "");
    }
    // The first n bytes from the node, raw.
    std::string read_bytes(size_t n, int ms = 10000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (data_.size() < n && read_some(until)) {
        }
        std::string got = data_.substr(0, n);
        data_.erase(0, got.size());
        return got;
    }
    // Text as a telnet client sends it (255 doubled), or raw bytes.
    void send(std::string_view text) {
        if (telnet_)
            telnet_send(telnet_, text.data(), text.size());
        else
            send_raw(text);
    }
    void send_raw(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void hang_up() {
        close(fd_);
        fd_ = -1;
    }
    bool ended() const { return ended_; }
    int fd() const { return fd_; }

private:
    static constexpr telnet_telopt_t options[] = {
        {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
        {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
        {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
        {-1, 0, 0},
    };
    Setup setup_;
    int fd_ = -1;
    telnet_t* telnet_ = nullptr;
    std::string data_;
    bool ended_ = false;

    bool read_some(std::chrono::steady_clock::time_point until) {
        if (ended_ || fd_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        if (telnet_)
            telnet_recv(telnet_, buf, static_cast<size_t>(n));
        else
            data_.append(buf, static_cast<size_t>(n));
        return true;
    }
    static void on_event(telnet_t* t, telnet_event_t* ev, void* self) {
        auto* c = static_cast<TelnetCaller*>(self);
        switch (ev->type) {
        case TELNET_EV_DATA:
            c->data_.append(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_SEND:
            c->send_raw(std::string_view(ev->data.buffer, ev->data.size));
            break;
        case TELNET_EV_DO:
            if (ev->neg.telopt == TELNET_TELOPT_NAWS) c->send_window_size();
            break;
        case TELNET_EV_TTYPE:
            if (ev->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(t, c->setup_.terminal.c_str());
            break;
        default:
            break;
        }
    }

public:
    void send_window_size() {
        const char size[4] = {
            static_cast<char>(setup_.columns >> 8), static_cast<char>(setup_.columns & 255),
            static_cast<char>(setup_.rows >> 8), static_cast<char>(setup_.rows & 255)};
        telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS, size, 4);
    }
};

} // namespace node_test
