#include "tools/telnet_node/node_telnet.h"

#include "tools/telnet_node/node_dir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef> // libtelnet.h uses size_t without including its header
#include <libtelnet.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>

namespace telnet_node {

namespace {

const telnet_telopt_t node_options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {-1, 0, 0},
};

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

NodeTelnet::NodeTelnet(int socket) : socket_(socket) {
    telnet_ = telnet_init(node_options, on_event, 0, this);
    if (!telnet_) throw std::bad_alloc();
}

NodeTelnet::~NodeTelnet() {
    telnet_free(telnet_);
}

bool NodeTelnet::negotiate() {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    // Clients answer at once; a caller with no telnet of its own never does.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        const int quiet_ms = std::min(300, ms_until(deadline));
        const int got = read_byte(quiet_ms);
        if (got < 0) return false;
        if (got == 0) break;
    }
    typed_.clear(); // typed before the node asked for anything
    return !gone_;
}

std::optional<std::string> NodeTelnet::ask_name(std::string_view prompt) {
    for (;;) {
        say(prompt);
        std::string line;
        bool ended = false;
        while (!ended) {
            const int got = read_byte(5 * 60 * 1000);
            if (got <= 0) return std::nullopt;
            while (!typed_.empty() && !ended) {
                const unsigned char c = static_cast<unsigned char>(typed_.front());
                typed_.erase(0, 1);
                if (c == '\r' || c == '\n') {
                    ended = true;
                    // The LF or NUL of a CR LF or CR NUL belongs to this line, not to the door.
                    unsigned char next = 0;
                    if (c == '\r' && peek_byte(200, next) && (next == '\n' || next == 0))
                        read_byte(0);
                    typed_.clear();
                } else if (c == 8 || c == 127) {
                    if (!line.empty()) {
                        line.pop_back();
                        say("\b \b");
                    }
                } else if (c >= ' ' && c <= '~' && line.size() < MaxNameLength) {
                    line += static_cast<char>(c);
                    say(std::string_view(&line.back(), 1));
                }
            }
        }
        say("\r\n");
        const std::string name = clean_name(line);
        if (!name.empty()) return name;
    }
}

void NodeTelnet::say(std::string_view text) {
    telnet_send(telnet_, text.data(), text.size());
}

int NodeTelnet::read_byte(int ms) {
    if (gone_) return -1;
    pollfd p{socket_, POLLIN, 0};
    const int ready = poll(&p, 1, ms);
    if (ready < 0) return errno == EINTR ? 0 : (gone_ = true, -1);
    if (ready == 0) return 0;
    char byte;
    const ssize_t n = recv(socket_, &byte, 1, 0);
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
        gone_ = true;
        return -1;
    }
    telnet_recv(telnet_, &byte, 1);
    return gone_ ? -1 : 1;
}

bool NodeTelnet::peek_byte(int ms, unsigned char& byte) {
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    if (recv(socket_, &c, 1, MSG_PEEK) != 1) return false;
    byte = static_cast<unsigned char>(c);
    return true;
}

void NodeTelnet::write_all(const char* bytes, size_t n) {
    while (n > 0 && !gone_) {
        const ssize_t w = send(socket_, bytes, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            gone_ = true;
            return;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
}

void NodeTelnet::on_event(telnet_t*, telnet_event_t* ev, void* self) {
    static_cast<NodeTelnet*>(self)->event(*ev);
}

void NodeTelnet::event(const telnet_event_t& ev) {
    switch (ev.type) {
    case TELNET_EV_DATA:
        typed_.append(ev.data.buffer, ev.data.size);
        break;
    case TELNET_EV_SEND:
        write_all(ev.data.buffer, ev.data.size);
        break;
    case TELNET_EV_WILL:
        if (ev.neg.telopt == TELNET_TELOPT_TTYPE && !asked_terminal_) {
            asked_terminal_ = true;
            telnet_ttype_send(telnet_);
        }
        break;
    case TELNET_EV_TTYPE:
        if (ev.ttype.cmd == TELNET_TTYPE_IS && ev.ttype.name && terminal_.empty())
            terminal_ = clean_name(ev.ttype.name);
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size == 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(ev.sub.buffer);
            columns_ = b[0] * 256 + b[1];
            rows_ = b[2] * 256 + b[3];
        }
        break;
    default:
        break;
    }
}

} // namespace telnet_node
