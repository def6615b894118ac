// The door's side of telnet (RFC 854) on a caller's socket: a pure machine over libtelnet.
// Bytes from the caller go in; the caller's own bytes, for the receive ring, and the answers to
// send back come out. Bytes the door sends go in; the same bytes with every 255 doubled come
// out. It does no I/O and reads no clock, so it is tested byte by byte and fuzzed.
//
// What it keeps: the state of every option on both sides, and which requests it has refused.
// It starts where a BBS leaves a connection when it starts a door: the door echoes, suppresses
// go-ahead and sends binary; the caller sends binary, suppresses go-ahead and has its terminal
// type and window size on. It never starts a negotiation of its own.
//
// What it promises:
// - No byte of a telnet command reaches the ring: IAC WILL, WONT, DO or DONT with its option;
//   IAC SB up to IAC SE with everything between (doubled IACs and all), however long; every
//   other two-byte command (NOP, DM, BRK, IP, AO, AYT, EC, EL, GA, EOR, ...). A command split
//   over any number of reads is taken whole. IAC IAC gives one byte 255. Every other byte,
//   CR NUL and CR LF included, reaches the ring as the caller sent it.
// - A subnegotiation ends at IAC SE, or at an IAC followed by anything but IAC or SE, which is
//   then taken as the command it names. libtelnet keeps at most 16 KiB of one; the rest of a
//   longer one is dropped here up to its end. Subnegotiations are never acted on (compression
//   included: the door never agreed to it, and the bytes that follow stay plain).
// - Answers, by RFC 1143 with no change wanted: a request to turn on an option that is on is
//   not answered; a request to turn one of the options above back on after the caller turned
//   it off is agreed to; any other request to turn an option on is refused (WONT for a DO, DONT
//   for a WILL) once per option and direction, and never again, so no negotiation loops. A
//   demand to turn an option off is agreed to, as RFC 854 requires. IAC AYT is answered with
//   AytAnswer, at most once per receive(). IP, BRK and the other commands give no key.
// - Memory and answers stay bounded: besides libtelnet's 16 KiB the machine keeps a few bits
//   per option, and one receive() answers at most 3 bytes for each 3 it takes plus one AYT.
// - Sends: the bytes one escape() appends are whole, every 255 followed by its double inside
//   them. A line that paces its sends escapes slice by slice and writes each slice's bytes
//   whole before it writes anything else (answers are whole commands too, written between two
//   slices), so a doubled IAC is never split by another write and never cut between slices.
//
// Threads: receive() belongs to the line's receiver and escape() to its sender; the two
// directions share nothing and may run at once, each from one thread at a time.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct telnet_t; // libtelnet's state tracker
union telnet_event_t;

namespace hw {

class TelnetFilter {
public:
    // The door's answer to IAC AYT.
    static constexpr std::string_view AytAnswer = "[Scrawlix: yes]";

    // Telnet option numbers the door knows by name.
    static constexpr uint8_t Binary = 0, Echo = 1, SuppressGoAhead = 3, TerminalType = 24,
                             WindowSize = 31;

    TelnetFilter();
    ~TelnetFilter();
    TelnetFilter(const TelnetFilter&) = delete;
    TelnetFilter& operator=(const TelnetFilter&) = delete;

    struct Received {
        std::vector<uint8_t> ring;  // the caller's bytes, for the receive ring
        std::vector<uint8_t> reply; // answers to send back to the caller
        void clear() {
            ring.clear();
            reply.clear();
        }
    };
    // Takes bytes read from the caller; appends to `out`.
    void receive(const uint8_t* bytes, size_t n, Received& out);
    // Takes bytes the door sends; appends them to `out` with every 255 doubled.
    void escape(const uint8_t* bytes, size_t n, std::vector<uint8_t>& out);

    // Adds the answers `reply` (as receive() gave them) to `owed`, the answers not sent yet, so
    // that `owed` stays small however often the caller asks: of the answers about one option
    // and one side (WILL or WONT, DO or DONT) only the latest is kept, which is all RFC 1143
    // needs the far end to see, and an AytAnswer already owed is not owed twice. `owed` never
    // holds more than 2 x 256 answers of 3 bytes and one AytAnswer (OwedLimit).
    static void merge_answers(std::string& owed, std::string_view reply);
    static constexpr size_t OwedLimit = 2 * 256 * 3 + AytAnswer.size();

    // Whether an option is on for the door's side or for the caller's.
    bool door_does(uint8_t option) const { return door_on_[option]; }
    bool caller_does(uint8_t option) const { return caller_on_[option]; }

private:
    telnet_t* parser_ = nullptr; // the receiving direction
    telnet_t* sender_ = nullptr; // the sending direction: only ever escapes
    Received* out_ = nullptr;    // where the current receive() goes
    std::vector<uint8_t>* sent_ = nullptr;

    std::bitset<256> door_on_, caller_on_;
    std::bitset<256> refused_do_, refused_will_;
    bool priming_ = false;         // the parser is being set to the state in door_on_, caller_on_
    bool ayt_answered_ = false;    // in this receive()
    bool restart_parser_ = false;  // libtelnet switched its input to compressed
    bool command_skipped_ = false; // libtelnet read an environment and skipped what ended it
    // The rest of an overlong subnegotiation is being dropped; iac_in_rest_: its last byte was
    // an IAC not yet paired.
    bool dropping_rest_ = false, iac_in_rest_ = false;

    void take(uint8_t byte);
    void start_parser();
    static void on_parser_event(telnet_t*, telnet_event_t* ev, void* self);
    static void on_sender_event(telnet_t*, telnet_event_t* ev, void* self);
    void parser_event(const telnet_event_t& ev);
};

} // namespace hw
