// The telnet node's own side of a call before and after the door: it negotiates as a BBS does,
// learns the caller's terminal type and window size when the client tells them, and asks for
// the caller's name at a prompt of its own. libtelnet parses and escapes.
//
// Bytes are read from the socket one at a time, so the node never takes a byte that belongs to
// the door, and it hands the call over only between two whole commands: everything the caller
// sends after the line with the name stays on the socket for the door.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace telnet_node {

class NodeTelnet {
public:
    explicit NodeTelnet(int socket);
    ~NodeTelnet();
    NodeTelnet(const NodeTelnet&) = delete;
    NodeTelnet& operator=(const NodeTelnet&) = delete;

    // WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO TERMINAL-TYPE, DO NAWS; then reads the
    // answers (and the terminal type, when the client will tell it) until the client has been
    // quiet for a moment, two seconds at most. False when the caller is gone.
    bool negotiate();
    const std::string& terminal() const { return terminal_; } // empty when not told
    int columns() const { return columns_; }                  // 0 when not told
    int rows() const { return rows_; }

    // Text to the caller, every 255 doubled.
    void say(std::string_view text);
    // Asks until the caller types a name (echoed, BS and DEL erase); nothing when the caller
    // is gone or has typed nothing for five minutes.
    std::optional<std::string> ask_name(std::string_view prompt);
    bool gone() const { return gone_; }

private:
    int socket_;
    telnet_t* telnet_ = nullptr;
    bool gone_ = false;
    bool asked_terminal_ = false;
    std::string terminal_;
    int columns_ = 0, rows_ = 0;
    std::string typed_; // data bytes from the parser not yet looked at

    // Waits at most ms for one byte and gives it to the parser: 1 when one came, 0 after the
    // wait, -1 when the caller is gone.
    int read_byte(int ms);
    bool peek_byte(int ms, unsigned char& byte);
    void write_all(const char* bytes, size_t n);
    static void on_event(telnet_t*, telnet_event_t* ev, void* self);
    void event(const telnet_event_t& ev);
};

} // namespace telnet_node
