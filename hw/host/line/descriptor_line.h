// What every caller's line on Linux descriptors shares, whatever the descriptors are (a serial
// device, a pseudo-terminal, standard input and output, a socket):
//
// - A receiver thread stands in for the UART's receive interrupt: from open() to close() it
//   waits in poll() on the line, hands every byte to the door's receive ring and wakes a door
//   that waits for input. On a hang-up (POLLHUP or POLLERR, EIO, end of input) it records that
//   the line is gone, before the bytes that came with it, and polls that descriptor no more.
// - Sends gather in a small buffer (line_gather_limit; on a socket that keeps up, 64 KB) that goes
//   to the device whenever it holds that much and at flush(). A sender thread writes it, so the
//   door goes on with its next output meanwhile; the door waits only while the sender still has the
//   buffer before, or, on a terminal or pipe whose reader takes everything at once, while one more
//   waits behind it (so the sender goes on from one to the next without a wake-up between). A flush
//   on a socket with the sender idle writes what the socket takes at once from the main line, so a
//   key's echo crosses no thread. A device that takes no more (flow control, or nobody reading) is
//   waited for without a time limit of the line's own, asking at least once a second whether the
//   line is still there; once nothing of what was sent has moved for a second (the device took
//   no bytes, and what it holds, on a socket in flight or unsent, did not go down), the door is
//   asked too (hw::held_send_may_wait), so the idle guard and the time limit can still end the
//   session. Once the session's ending has begun (hw::held_sends_given_up) output is no longer
//   paced: the device takes what it has room for at once. A
//   buffer goes in slices, each only once the device holds at most about 50 ms of line time
//   (TIOCOUTQ where it tells; unsent_limit() on a line without a rate) and at most twice that with
//   the slice, so a MORE answer or an abort key acts soon even on a slow line. A wait on a device
//   that drains nothing grows to 64 ms between looks.
// - While the door waits for input on a socket, the wait watches the socket too and takes what
//   comes itself when the receiver is not at it already (receive_now): a key reaches the door
//   without a hand-over from the receiver, one wake-up fewer on the way to its echo.
// - Replies a filter makes (telnet's answers) wait merged (LineFilter::merge_replies); once
//   ReplyLimit of them are owed the receiver reads nothing more until they have gone.
// - The carrier is the modem lines' DCD where the kind has them, and on every line gone once
//   the receiver or a write met a hang-up (EIO or EPIPE on a write too).
// - close() lets what is queued drain for as long as it moves (giving up once nothing of it has
//   moved for a second, and after a minute in any case), or throws it away once the carrier was
//   found lost, stops both threads and gives the descriptors back to the kind.
// Both threads block every signal, so the door's signal handlers always run on the main line.
//
// A kind of line says how its descriptors are had and given back (attach, detach) and what its
// modem lines and rate are. A protocol spoken on the line (telnet) is a LineFilter in between:
// no kind and none of the driver's routines needs a branch for it.
#pragma once

#include "scrawlix/machine/services.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hw::host {

// What a line does with the bytes between its descriptors and the door, for a protocol spoken
// on the line. Without a filter the bytes pass as they are.
class LineFilter {
public:
    virtual ~LineFilter() = default;
    // On the receiver thread: bytes as read from the line. What is for the door goes to `data`,
    // what must go back to the far end (answers to its commands) to `reply`; replies go out
    // at the line's next send or flush, between whole pieces of the door's output.
    virtual void received(const uint8_t* bytes, size_t n, std::string& data,
                          std::string& reply) = 0;
    // On the main line: the door's bytes as they are to go out, appended to `out` (the line's
    // gathered output). The two calls run on different threads, also at the same time: what
    // they share is the filter's to guard.
    virtual void sending(const uint8_t* bytes, size_t n, std::string& out) = 0;
    // On the sender: of a buffer's n bytes (it starts between two whole pieces of output), how
    // many of the first `most` may go in one write without cutting what the protocol keeps
    // together; at least 1 when `most` is 3 or more.
    virtual size_t whole_part(const uint8_t* /*bytes*/, size_t n, size_t most) const {
        return n < most ? n : most;
    }
    // On the receiver, with the line's replies guarded: adds a `reply` from received() to
    // `owed`, the replies not handed over yet. A protocol whose replies say a state (telnet's
    // negotiations) keeps only the latest of those that say the same, so `owed` stays small;
    // by default they queue as they came.
    virtual void merge_replies(std::string& owed, const std::string& reply) const { owed += reply; }
};

// The descriptors a line works on, as its kind's attach() found them.
struct LineEnds {
    int in = -1;  // read by the receiver
    int out = -1; // written by the sends; may be the same as `in`
    // Sockets are read and written with MSG_DONTWAIT, so their descriptors need no flag of
    // their own (a shared open file description stays as the BBS left it).
    bool in_socket = false;
    bool out_socket = false;
    // A terminal in raw mode reads 0 bytes when none are there: only a hang-up ends it.
    bool in_terminal = false;
    bool out_terminal = false;
};

class DescriptorLine : public Line {
public:
    DescriptorLine() = default;
    // A kind's destructor must call close(): detach() is the kind's own.
    ~DescriptorLine() override = default;
    DescriptorLine(const DescriptorLine&) = delete;
    DescriptorLine& operator=(const DescriptorLine&) = delete;

    // Before open(): the protocol spoken on the line, or none.
    void set_filter(std::unique_ptr<LineFilter> filter) { filter_ = std::move(filter); }

    // By default a line has no rate of its own (a pseudo-terminal, a pipe, a socket): it takes
    // any rate and format and sets nothing, as long as it answers.
    bool has_rate() const override { return false; }
    bool set_format(int32_t /*rate*/, int /*parity*/, int /*data_bits*/) override {
        return answers();
    }

    // Replies the line owes the far end that have not gone out may come to this many bytes (as
    // the filter made them, before it merged them); then the receiver takes nothing more from
    // the line until they go, so a caller who asks and asks without reading the answers is
    // held back by the line itself (TCP's window, a terminal's queue) instead of growing the
    // door.
    static constexpr size_t ReplyLimit = 4096;

    bool open(int port, std::function<void(const uint8_t*, size_t)> receive) final;
    bool send(const uint8_t* bytes, size_t n) final;
    void flush() final;
    bool carrier() final;
    void close() final;
    int wait_fd() final;
    void receive_now(short events) final;

protected:
    // Gets the line's descriptors (settings saved, raw mode set); false when there is no line.
    virtual bool attach(int port, LineEnds& ends) = 0;
    // Puts the settings back and closes what attach() opened.
    virtual void detach() = 0;
    // The carrier as the modem lines show it (DCD); true where there are none. Asked by the
    // sender thread too.
    virtual bool modem_carrier() { return true; }
    // The rate the line's bytes leave at, bits per second; 0 when it has none of its own.
    // Asked by the sender thread too.
    virtual int32_t line_rate() const { return 0; }
    // Throws away what the device holds unsent (a terminal's output queue).
    virtual void discard_output() {}
    // On a line without a rate: what the device may still hold when a send goes on, as
    // device_queued() counts it. Asked by the sender thread too.
    virtual size_t unsent_limit() const;
    // What the device would put on the wire at once on top of what it holds unsent
    // (`unsent`, as device_queued() counts it): a TCP connection's open window. 0 where
    // nothing tells. Asked by the sender thread.
    virtual size_t wire_room(long /*unsent*/) const { return 0; }

    // The line hung up: the receiver or a write met the end of it.
    void mark_gone();
    bool gone() const { return gone_.load(); }

public:
    // For tests: the replies owed now, as merged, in bytes.
    size_t replies_held();

private:
private:
    std::function<void(const uint8_t*, size_t)> receive_;
    std::unique_ptr<LineFilter> filter_;
    LineEnds ends_;
    bool open_ = false;
    std::atomic<bool> lost_{false}; // the carrier was found gone: the queue is thrown away
    std::atomic<bool> gone_{false};
    std::string gathered_; // the main line's buffer
    std::mutex replies_mutex_;
    std::string replies_;                      // owed, as the filter merged them
    size_t replies_made_ = 0;                  // bytes of replies made since they last went
    bool receiver_held_ = false;               // the receiver waits for them to go
    std::atomic<bool> replies_waiting_{false}; // replies_ holds something
    int stop_fd_ = -1;                         // readable once the threads are to stop
    int resume_fd_ = -1; // readable once replies the receiver waited on have gone
    std::thread receiver_;
    // Held while the line is read and what came is handed to the door: by the receiver, or by
    // the waiting door itself (receive_now), so the bytes reach the ring in the line's order.
    std::mutex receive_mutex_;

    // The sender's side: the buffer it writes, handed over under the mutex.
    std::thread sender_;
    std::mutex send_mutex_;
    std::condition_variable send_cv_;
    std::string sending_;
    std::string queued_;                  // the next buffer, waiting behind sending_
    bool busy_ = false;                   // the sender has a buffer (and maybe one queued)
    bool stop_sender_ = false;            // and is to end once it has none
    int64_t drain_deadline_ = -1;         // a close's deadline for the buffer in hand
    std::atomic<bool> failed_{false};     // a buffer could not go: the line is gone or its carrier
    std::atomic<int64_t> progress_ms_{0}; // when what was sent last moved (monotonic clock)
    // The device took the last buffer without the sender waiting on it: output gathers to
    // BigGather before it is handed over (on a socket).
    std::atomic<bool> keeping_up_{false};
    unsigned waits_ = 0; // the times the sender found the device full (the sender's)
    // Bytes the device took since the sender last waited on it (the sender's), and whether
    // they have come to FastRun: the caller reads everything at once.
    size_t kept_up_run_ = 0;
    std::atomic<bool> fast_reader_{false};
    // The sender found the device full, or holding more than it may.
    void held_up();

    bool start_thread(std::thread& thread, void (DescriptorLine::*body)());
    void receive_loop();
    void send_loop();
    // The filter's work on bytes read, and the ring's share of them; with `wake` the door is
    // woken for them.
    void received(const uint8_t* bytes, size_t n, std::string& data, std::string& reply, bool wake);
    // Under receive_mutex_: what the line holds now, up to a bufferful, read and handed to the
    // door; `events` what poll saw on it. False once the line is found hung up.
    bool take_available(short events, std::string& data, std::string& reply, bool wake);
    // On the main line: whether the waiting door may read the line itself (a socket, open and
    // there, the replies owed under ReplyLimit).
    bool door_may_read();
    // On the receiver: whether the replies owed are at ReplyLimit, so it is to wait for them.
    bool replies_stop_receiver();
    // On the main line: the replies owed, appended to `into`; wakes a receiver that waited.
    void take_replies(std::string& into);
    // The device's queue of bytes not on the wire yet; -1 when it cannot tell.
    long device_queued() const;
    // All the device holds of what was sent: on a socket what is in flight too; -1 when it
    // cannot tell.
    long device_holds() const;
    // What was sent has moved when the device took bytes or what it holds went down since the
    // last look (progress_ms_); both threads look.
    std::mutex movement_mutex_;
    long device_held_ = -1; // at the last look since the last write; -1 none yet
    void look_for_movement();
    void took_bytes(); // a write was taken: moved now, measured from the next look
    // For a close's drain (a deadline, -1 for none): the deadline came, or nothing of what was
    // sent has moved for a second.
    bool drain_over(int64_t deadline_ms);
    // The session's ending has begun (hw::held_sends_given_up): output is no longer paced.
    bool unpaced() const;
    // The gathered bytes (and the filter's replies) go to the sender, once it has written the
    // buffer before; `deadline_ms` on the monotonic clock, -1 for none. With `direct` the main
    // line first writes what the device takes at once itself. False when the line was found
    // gone, an earlier buffer could not go, or the deadline came.
    bool hand_over(int64_t deadline_ms, bool direct);
    // On the main line, with the sender idle: one write of what the device takes now, without
    // waiting; `done` the bytes written. False when the line is gone.
    bool write_now(const uint8_t* p, size_t n, size_t& done);
    // How much of the n bytes at p go in one write where the device has room for `room`,
    // cut where the filter allows.
    size_t slice_at(const uint8_t* p, size_t n, size_t room) const;
    static size_t slice_room(size_t limit, long queued);
    // What the door's output gathers to before it is handed over.
    size_t gather_limit() const;
    // Waits until the sender has nothing in hand (with `room_behind`: until no buffer waits
    // behind the one in hand); false at the deadline, or (without one) when the door gives up
    // on output the device has not taken for a while (held_send_may_wait).
    bool sender_idle(int64_t deadline_ms, bool room_behind = false);
    // On the sender: writes the buffer, paced, in slices the filter keeps whole.
    bool write_buffer(const uint8_t* p, size_t n, int64_t deadline_ms);
    // Writes all of it, waiting on the device as long as the line is there.
    bool write_out(const uint8_t* p, size_t n, int64_t deadline_ms);
    // Waits until the device holds at most `limit` bytes; `queued_now` what it holds then
    // (-1 where it cannot tell).
    bool pace(size_t limit, int64_t deadline_ms, long* queued_now = nullptr);
    // What the device may hold when a send goes on.
    size_t hold_limit() const;
    // Sleeps `ms`; false when close() asks the threads to stop meanwhile.
    bool rest(int ms);
    // Whether the line is still there, asked while a write waits (not while a close drains).
    bool still_there(int64_t deadline_ms);
    void stop_threads();
};

} // namespace hw::host
