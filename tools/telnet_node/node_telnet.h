// The telnet node's own side of a call before and after the door: it negotiates as a BBS does,
// learns the caller's terminal type and window size when the client tells them, and asks for
// the caller's name at a prompt of its own. libtelnet parses and escapes.
//
// Input is read in blocks, but at the prompt only as far as the end of the line with the name:
// a block is looked at first (MSG_PEEK) and only the bytes the node has used are then taken
// from the socket, so everything the caller sends after that line stays there for the door,
// and the call is handed over between two whole commands. Before the prompt every byte is the
// node's own (what is typed there is dropped). Every byte from the caller until the door
// starts counts against one limit, every wait has a deadline, and the node keeps no more of
// the input than the name and the terminal type.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace telnet_node {

class NodeTelnet {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::chrono::milliseconds negotiation{2000}; // answers to the node's asks, at most
        std::chrono::milliseconds name{30000};       // the name, from the call's start
        size_t input = 16384; // bytes the caller may send before the door starts
    };
    // Why the node ends a call before the door.
    enum class Fault {
        None,
        Gone,    // the caller hung up, or stopped reading what the node sends
        NoName,  // no name within the prompt's limit
        TooMuch, // more input than Limits::input before the door
    };
    // Bytes of the terminal type kept; a longer one is cut there.
    static constexpr size_t MaxTerminalType = 40;

    NodeTelnet(int socket, Limits limits);
    ~NodeTelnet();
    NodeTelnet(const NodeTelnet&) = delete;
    NodeTelnet& operator=(const NodeTelnet&) = delete;

    // WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO TERMINAL-TYPE, DO NAWS; then reads the
    // answers (and the terminal type, when the client will tell it) until the client has been
    // quiet for a moment, or at the first look past Limits::negotiation, however much it sends.
    // False when the call is to end (fault()).
    bool negotiate();
    // The terminal type as the client told it (at most MaxTerminalType bytes, as they came:
    // outside bytes, to be filtered before any terminal or log); empty when not told.
    const std::string& terminal() const { return terminal_; }
    int columns() const { return columns_; } // 0 when not told
    int rows() const { return rows_; }

    // Text to the caller, every 255 doubled. A caller who takes nothing for five seconds is
    // taken as gone.
    void say(std::string_view text);
    // Asks until the caller types a name (echoed, BS and DEL erase); nothing when the call is
    // to end (fault(): gone, no name within Limits::name of the call's start, which is this
    // object's making, too much input).
    std::optional<std::string> ask_name(std::string_view prompt);
    bool gone() const { return fault_ != Fault::None; }
    Fault fault() const { return fault_; }

private:
    enum class Got { Some, Nothing, Ended };

    int socket_;
    Limits limits_;
    Clock::time_point started_;
    telnet_t* telnet_ = nullptr;
    Fault fault_ = Fault::None;
    bool cannot_send_ = false;
    size_t taken_ = 0; // bytes taken from the caller so far
    bool asked_terminal_ = false;
    bool told_terminal_ = false;
    std::string terminal_;
    int columns_ = 0, rows_ = 0;
    // The prompt's line: collected from the parser's data while `editing_`.
    bool editing_ = false;
    bool line_ended_ = false;
    std::string line_;
    std::string echo_; // what the editing echoes, sent once the block is used

    // Waits until `until` for input and gives the parser a block of it; with `editing_` only
    // up to the end of the line. Nothing when the wait ran out, Ended on a fault.
    Got take_input(Clock::time_point until);
    // Takes the LF or NUL of a CR LF or CR NUL that ended the line, when it comes soon.
    void take_line_end_rest();
    Got end(Fault f);
    void edit(unsigned char c);
    void write_all(const char* bytes, size_t n);
    static void on_event(telnet_t*, telnet_event_t* ev, void* self);
    void event(const telnet_event_t& ev);
};

} // namespace telnet_node
