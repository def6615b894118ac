// The serial port driver: the caller's line, the receive ring, the carrier watch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// Result codes.
constexpr int ComOk = 0;
constexpr int ComNoPort = 1;
constexpr int ComBadParam = 2;

// Port number 0-3 (COM1 = 0), rate in bits per second, IRQ and base for ports 2 and 3.
int COMOPEN(int port, int32_t rate, int irq, int base);
// Parity 0 none / 1 even, data bits 5-8. 2 for a bad parameter or, on a line with a rate of its
// own, a rate not in the table; 1 when the line no longer answers.
int COMPARAMS(int parity, int data_bits);
void COMCLOSE();
void COMPUTCH(int byte);
void COMWRITE(const std::string& text);
// The next received byte, taken out of the ring; -1 when none or the port is not open.
int COMGETCH();
// 1 when the ring holds no byte.
int COMEMPTY();
// The next input without taking it: a waiting local key's character code, else the byte at the
// head of the ring; 0 when nothing waits or the local key is an extended one. NULs at the head
// of the ring are dropped first: a NUL is never a key.
int PEEKINPUT();
// Returns only while the carrier is present; otherwise enters the lost-carrier exit.
void CDCHECK();
// 1 when no port answers: none is open, or the open line no longer does.
int COMPROBE();

namespace hw {

// The caller's socket as the drop file names it (DOOR32.SYS): handed to the machine's line
// before COMOPEN, which opens it unless the sysop wired that port.
void hand_socket(int port, int descriptor, bool telnet);

// The receive ring: 1200 bytes, at most 1199 unread; when full the oldest byte is dropped.
// The line's receiver may put from another thread; a take never interleaves with a put.
class ReceiveRing {
public:
    static constexpr size_t Size = 1200;
    void reset();
    void put(const uint8_t* bytes, size_t n);
    int take();       // -1 when empty
    int peek() const; // -1 when empty
    bool empty() const;
    size_t count() const;
    // The first byte that is no NUL (-1 when none), the NULs before it dropped.
    int peek_past_nuls();

private:
    mutable std::mutex mutex_;
    uint8_t buf_[Size] = {};
    size_t write_ = 0, read_ = 0;
    // Whether bytes are unread, kept with the positions: a look at an empty ring, the common
    // case while a wall is shown, takes no lock.
    std::atomic<bool> unread_{false};
    void positions_moved() { unread_.store(write_ != read_, std::memory_order_release); }
};

ReceiveRing& receive_ring();
// The routine CDCHECK enters when the carrier is gone (the kit's LOSTCARRIER).
void set_lost_carrier_exit(void (*exit_routine)());
// The look at the carrier that the door's waits make: after every wait for a key and every
// sleep, an open line found gone (its receiver met the end of it, DCD dropped, the caller on
// standard input and output hung up) enters the lost-carrier exit, as CDCHECK does. A caller
// who hangs up at a prompt so ends the session within a second, not at the next byte sent or
// taken. Cheap: no system call but a modem line's status where the line has modem lines.
// Nothing while no port is open.
void watch_carrier();
// Whether that look must come at least once a second: an open line with a rate of its own (a
// serial port), whose modem lines (DCD) wake no wait. Every other line wakes the door itself
// when it finds the caller gone.
bool carrier_needs_looks();
// A send the line has held for `held_ms` without the device taking a byte (flow control, or
// a caller who reads nothing) asks this on the main line, about once a second. From a second
// on, the routine set with set_held_send_check runs: it may end the session from inside the
// wait, as the idle guard and the time limit end it at a key poll. False once the door has
// given up waiting on its output: the send drops what the line could not take, and so does
// every later send that would wait. False too, for this send only, when the line's carrier is
// gone: the send gives up and the carrier test after it ends the session.
bool held_send_may_wait(int64_t held_ms);
void set_held_send_check(void (*check)(int64_t held_ms));
// The session ends while its output is held: from now on no send waits on the line for long.
// The line stops pacing its output then (nothing more waits for an answer from the caller):
// what it holds goes to the device as fast as the device takes it, and a send waits only while
// what was sent still moves.
void give_up_held_sends();
// Whether that has happened in this session; asked by the line's sender thread too.
bool held_sends_given_up();
// The session's ending begins (a notice, the goodbye, the error exit, the lost carrier): no send
// waits on the line from now on (give_up_held_sends). Where the caller is still there at this
// moment, the ending runs to its end as it began: a hang-up during its pauses or its last
// output enters no lost-carrier exit, and what it sends to the line that has gone is dropped.
// Where the carrier is gone already, the first carrier test of the ending finds it, as always.
// Only the first call of a session counts.
void begin_line_ending();
bool line_ending_begun();
// What the line gathered goes out now (before a child program runs); nothing while closed.
void serial_flush();
// Closes the driver's state for a new session without touching any line.
void serial_reset();
bool serial_is_open();

} // namespace hw
