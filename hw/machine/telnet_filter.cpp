#include "hw/machine/telnet_filter.h"

#include <algorithm>
#include <cstddef> // libtelnet.h uses size_t without including its header
#include <cstring>
#include <libtelnet.h>
#include <new>

namespace hw {

namespace {

// What each side may do: the options a BBS has on when it starts a door. The door agrees to
// turn these back on; everything else is refused.
const telnet_telopt_t option_table[] = {
    {TelnetFilter::Binary, TELNET_WILL, TELNET_DO},
    {TelnetFilter::Echo, TELNET_WILL, TELNET_DONT},
    {TelnetFilter::SuppressGoAhead, TELNET_WILL, TELNET_DO},
    {TelnetFilter::TerminalType, TELNET_WONT, TELNET_DO},
    {TelnetFilter::WindowSize, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

bool door_may(uint8_t option) {
    for (const telnet_telopt_t* t = option_table; t->telopt >= 0; ++t)
        if (t->telopt == option) return t->us == TELNET_WILL;
    return false;
}

bool caller_may(uint8_t option) {
    for (const telnet_telopt_t* t = option_table; t->telopt >= 0; ++t)
        if (t->telopt == option) return t->him == TELNET_DO;
    return false;
}

void append(std::vector<uint8_t>& to, const char* bytes, size_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    to.insert(to.end(), p, p + n);
}

} // namespace

TelnetFilter::TelnetFilter() {
    for (const telnet_telopt_t* t = option_table; t->telopt >= 0; ++t) {
        if (t->us == TELNET_WILL) door_on_.set(t->telopt);
        if (t->him == TELNET_DO) caller_on_.set(t->telopt);
    }
    start_parser();
    sender_ = telnet_init(option_table, on_sender_event, 0, this);
    if (!sender_) {
        telnet_free(parser_);
        throw std::bad_alloc();
    }
}

TelnetFilter::~TelnetFilter() {
    telnet_free(parser_);
    telnet_free(sender_);
}

// A fresh parser in the state door_on_ and caller_on_ describe. libtelnet has no call that sets
// an option's state, and it starts with every option off; so the parser is told the requests
// that turned them on, and its agreements are not sent.
void TelnetFilter::start_parser() {
    parser_ = telnet_init(option_table, on_parser_event, 0, this);
    if (!parser_) throw std::bad_alloc();
    std::vector<char> requests;
    for (int option = 0; option < 256; ++option) {
        for (int side = 0; side < 2; ++side) {
            if (!(side == 0 ? door_on_ : caller_on_)[option]) continue;
            requests.push_back(static_cast<char>(TELNET_IAC));
            requests.push_back(static_cast<char>(side == 0 ? TELNET_DO : TELNET_WILL));
            requests.push_back(static_cast<char>(option));
        }
    }
    priming_ = true;
    telnet_recv(parser_, requests.data(), requests.size());
    priming_ = false;
}

void TelnetFilter::receive(const uint8_t* bytes, size_t n, Received& out) {
    out_ = &out;
    ayt_answered_ = false;
    // One byte at a time, so whatever libtelnet reports is known to come from that byte.
    for (size_t i = 0; i < n; ++i) take(bytes[i]);
    out_ = nullptr;
}

void TelnetFilter::take(uint8_t byte) {
    const char c = static_cast<char>(byte);
    const bool dropping = dropping_rest_; // not the byte that filled the buffer
    telnet_recv(parser_, &c, 1);
    if (dropping) {
        // libtelnet passes the rest of an overlong subnegotiation on as data, and parses
        // commands in it; the subnegotiation is over at the first IAC that is not doubled.
        if (iac_in_rest_) {
            iac_in_rest_ = false;
            if (byte != TELNET_IAC) dropping_rest_ = false;
        } else if (byte == TELNET_IAC) {
            iac_in_rest_ = true;
        }
    }
    if (restart_parser_) {
        // A COMPRESS2 subnegotiation just ended with this byte, and libtelnet would inflate all
        // that follows. The door never agreed to compression: a fresh parser in the same state
        // takes the rest. An end by IAC and another command is given that command again, as
        // libtelnet does after any other subnegotiation.
        restart_parser_ = false;
        command_skipped_ = false;
        telnet_free(parser_);
        parser_ = nullptr;
        start_parser();
        if (byte != TELNET_SE) {
            const char command[2] = {static_cast<char>(TELNET_IAC), c};
            telnet_recv(parser_, command, 2);
        }
    } else if (command_skipped_) {
        // After an environment subnegotiation that ended with IAC and a command other than SE,
        // libtelnet skips that command and waits for one after the IAC: it gets it again.
        command_skipped_ = false;
        if (byte != TELNET_SE) telnet_recv(parser_, &c, 1);
    }
}

namespace {

// The length of the answer at `at` of `bytes`: a negotiation of 3 bytes, or the AytAnswer's
// text up to the next IAC.
size_t answer_length(std::string_view bytes, size_t at) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    if (b(at) == TELNET_IAC) {
        if (at + 2 < bytes.size() && b(at + 1) >= TELNET_WILL && b(at + 1) <= TELNET_DONT) return 3;
        return std::min<size_t>(2, bytes.size() - at);
    }
    const size_t next = bytes.find(static_cast<char>(TELNET_IAC), at);
    return (next == std::string_view::npos ? bytes.size() : next) - at;
}

// Whether two negotiations speak about the same option on the same side: WILL and WONT about
// the door's, DO and DONT about the caller's.
bool same_subject(std::string_view a, std::string_view b) {
    const auto side = [](std::string_view n) {
        return static_cast<uint8_t>(n[1]) <= TELNET_WONT ? 0 : 1;
    };
    return a.size() == 3 && b.size() == 3 && a[2] == b[2] && side(a) == side(b);
}

} // namespace

void TelnetFilter::merge_answers(std::string& owed, std::string_view reply) {
    for (size_t at = 0; at < reply.size();) {
        const size_t len = answer_length(reply, at);
        const std::string_view answer = reply.substr(at, len);
        at += len;
        bool again = false;
        for (size_t o = 0; o < owed.size();) {
            const size_t olen = answer_length(owed, o);
            const std::string_view before(owed.data() + o, olen);
            if (len == 3 && same_subject(before, answer)) {
                owed.erase(o, olen); // the latest answer about it replaces the one before
                continue;
            }
            if (len != 3 && before == answer) again = true;
            o += olen;
        }
        if (!again) owed.append(answer);
    }
}

void TelnetFilter::escape(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out) {
    sent_ = &out;
    telnet_send(sender_, reinterpret_cast<const char*>(bytes), n);
    sent_ = nullptr;
}

void TelnetFilter::on_sender_event(telnet_t*, telnet_event_t* ev, void* self) {
    auto* f = static_cast<TelnetFilter*>(self);
    if (ev->type == TELNET_EV_SEND && f->sent_) append(*f->sent_, ev->data.buffer, ev->data.size);
}

void TelnetFilter::on_parser_event(telnet_t*, telnet_event_t* ev, void* self) {
    static_cast<TelnetFilter*>(self)->parser_event(*ev);
}

void TelnetFilter::parser_event(const telnet_event_t& ev) {
    switch (ev.type) {
    case TELNET_EV_DATA:
        if (!priming_ && !dropping_rest_ && out_) append(out_->ring, ev.data.buffer, ev.data.size);
        break;
    case TELNET_EV_SEND: {
        if (priming_ || !out_) break;
        // libtelnet refuses a request for an option off the table by itself, every time it
        // comes; the door refuses each one once.
        const auto* b = reinterpret_cast<const uint8_t*>(ev.data.buffer);
        if (ev.data.size == 3 && b[0] == TELNET_IAC) {
            if (b[1] == TELNET_WONT && !door_may(b[2])) {
                if (refused_do_[b[2]]) break;
                refused_do_.set(b[2]);
            } else if (b[1] == TELNET_DONT && !caller_may(b[2])) {
                if (refused_will_[b[2]]) break;
                refused_will_.set(b[2]);
            }
        }
        append(out_->reply, ev.data.buffer, ev.data.size);
        break;
    }
    // The door never asks, so every option is either on or off: these say which.
    case TELNET_EV_DO:
        door_on_.set(ev.neg.telopt);
        break;
    case TELNET_EV_DONT:
        door_on_.reset(ev.neg.telopt);
        break;
    case TELNET_EV_WILL:
        caller_on_.set(ev.neg.telopt);
        break;
    case TELNET_EV_WONT:
        caller_on_.reset(ev.neg.telopt);
        break;
    case TELNET_EV_IAC:
        if (ev.iac.cmd == TELNET_AYT && !ayt_answered_ && out_) {
            append(out_->reply, AytAnswer.data(), AytAnswer.size());
            ayt_answered_ = true;
        }
        break;
    case TELNET_EV_COMPRESS:
        if (ev.compress.state) restart_parser_ = true;
        break;
    case TELNET_EV_ENVIRON:
        command_skipped_ = true;
        break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        // The subnegotiation buffer is full (or cannot grow): libtelnet goes back to plain
        // data in the middle of the subnegotiation. Its events carry no usable error code,
        // only the name of the routine that gave up.
        if (ev.error.func && std::strcmp(ev.error.func, "_buffer_byte") == 0) {
            dropping_rest_ = true;
            iac_in_rest_ = false;
        }
        break;
    default: // subnegotiations and what libtelnet reads from them: the door uses none
        break;
    }
}

} // namespace hw
