#include "tools/telnet_node/node_telnet.h"

#include "tools/telnet_node/node_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstddef> // libtelnet.h uses size_t without including its header
#include <cstring>
#include <libtelnet.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace telnet_node {

namespace {

const telnet_telopt_t node_options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {-1, 0, 0},
};

using Clock = NodeTelnet::Clock;

int ms_until(Clock::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// How long a client may be quiet before the negotiation is taken as answered.
constexpr std::chrono::milliseconds QuietEnough{300};
// How long the node waits for the LF or NUL after a CR that ends the name's line.
constexpr int LineEndRestMs = 200;
// How long a send may wait for a caller who takes nothing.
constexpr std::chrono::seconds SendWait{5};

} // namespace

NodeTelnet::NodeTelnet(int socket, Limits limits)
    : socket_(socket), limits_(limits), started_(Clock::now()) {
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
    // Clients answer at once; a caller with no telnet of its own never does. One who never
    // stops sending is stopped at the first look past the deadline.
    const Clock::time_point deadline = Clock::now() + limits_.negotiation;
    for (;;) {
        const Got got = take_input(Clock::now() + QuietEnough);
        if (got == Got::Ended) return false;
        if (got == Got::Nothing || Clock::now() >= deadline) break;
    }
    return !gone();
}

std::optional<std::string> NodeTelnet::ask_name(std::string_view prompt) {
    const Clock::time_point until = started_ + limits_.name;
    editing_ = true;
    std::optional<std::string> name;
    while (!name && !gone()) {
        say(prompt);
        line_.clear();
        line_ended_ = false;
        while (!line_ended_ && !gone()) {
            if (take_input(until) == Got::Nothing && Clock::now() >= until) end(Fault::NoName);
        }
        if (gone()) break;
        say("\r\n");
        if (std::string typed = clean_name(line_); !typed.empty()) name = std::move(typed);
    }
    editing_ = false;
    return gone() ? std::nullopt : name;
}

void NodeTelnet::say(std::string_view text) {
    telnet_send(telnet_, text.data(), text.size());
}

NodeTelnet::Got NodeTelnet::take_input(Clock::time_point until) {
    if (gone()) return Got::Ended;
    pollfd p{socket_, POLLIN, 0};
    const int ready = poll(&p, 1, ms_until(until));
    if (ready < 0) return errno == EINTR ? Got::Nothing : end(Fault::Gone);
    if (ready == 0) return Got::Nothing;
    char block[2048];
    // One byte past the limit is enough to know that it is passed.
    const size_t room = std::min(sizeof block, limits_.input - taken_ + 1);
    const ssize_t n = recv(socket_, block, room, MSG_DONTWAIT | (editing_ ? MSG_PEEK : 0));
    if (n == 0) return end(Fault::Gone);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? Got::Nothing : end(Fault::Gone);
    size_t used = static_cast<size_t>(n);
    bool cr_ended = false;
    if (!editing_) {
        telnet_recv(telnet_, block, used);
    } else {
        // A byte at a time, so the parser stops where the line ends; the rest stays.
        used = 0;
        while (used < static_cast<size_t>(n) && !line_ended_)
            telnet_recv(telnet_, &block[used++], 1);
        if (line_ended_ && block[used - 1] == '\r') {
            if (used < static_cast<size_t>(n))
                used += block[used] == '\n' || block[used] == '\0';
            else
                cr_ended = true;
        }
        recv(socket_, block, used, MSG_DONTWAIT);
    }
    taken_ += used;
    if (taken_ > limits_.input) return end(Fault::TooMuch);
    if (!echo_.empty()) say(std::exchange(echo_, ""));
    if (cr_ended) take_line_end_rest();
    return gone() ? Got::Ended : Got::Some;
}

void NodeTelnet::take_line_end_rest() {
    pollfd p{socket_, POLLIN, 0};
    char c;
    if (poll(&p, 1, LineEndRestMs) > 0 && recv(socket_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1 &&
        (c == '\n' || c == '\0') && recv(socket_, &c, 1, MSG_DONTWAIT) == 1 &&
        ++taken_ > limits_.input)
        end(Fault::TooMuch);
}

NodeTelnet::Got NodeTelnet::end(Fault f) {
    if (fault_ == Fault::None) fault_ = f;
    return Got::Ended;
}

void NodeTelnet::edit(unsigned char c) {
    if (line_ended_) return;
    if (c == '\r' || c == '\n') {
        line_ended_ = true;
    } else if (c == 8 || c == 127) {
        if (!line_.empty()) {
            line_.pop_back();
            echo_ += "\b \b";
        }
    } else if (c >= ' ' && c <= '~' && line_.size() < MaxNameLength) {
        line_ += static_cast<char>(c);
        echo_ += static_cast<char>(c);
    }
}

void NodeTelnet::write_all(const char* bytes, size_t n) {
    const Clock::time_point until = Clock::now() + SendWait;
    while (n > 0 && !cannot_send_) {
        const ssize_t w = send(socket_, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w >= 0) {
            bytes += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (errno == EINTR) continue;
        pollfd p{socket_, POLLOUT, 0};
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && poll(&p, 1, ms_until(until)) > 0) continue;
        cannot_send_ = true;
        end(Fault::Gone);
    }
}

void NodeTelnet::on_event(telnet_t*, telnet_event_t* ev, void* self) {
    static_cast<NodeTelnet*>(self)->event(*ev);
}

void NodeTelnet::event(const telnet_event_t& ev) {
    switch (ev.type) {
    case TELNET_EV_DATA:
        if (editing_)
            for (size_t i = 0; i < ev.data.size; ++i)
                edit(static_cast<unsigned char>(ev.data.buffer[i]));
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
        if (ev.ttype.cmd == TELNET_TTYPE_IS && ev.ttype.name && !told_terminal_) {
            told_terminal_ = true;
            terminal_.assign(ev.ttype.name, strnlen(ev.ttype.name, MaxTerminalType));
        }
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
