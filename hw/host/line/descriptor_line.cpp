#include "hw/host/line/descriptor_line.h"

#include "hw/host/host_clock.h"
#include "hw/host/host_waiter.h"
#include "scrawlix/machine/serial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace hw::host {

namespace {

// What the device may still hold when a send returns on a line without a rate: a few
// kilobytes (a socket counts its buffers' overhead too, about 700 bytes a write).
constexpr size_t HoldWithoutRate = 16384;

// The longest a wait on the device goes without asking whether the line is still there.
constexpr int AskEveryMs = 1000;

// A close's drain goes on as long as what was sent moves: it gives up once nothing of it has
// moved for DrainMs, and after DrainMostMs in any case.
constexpr int DrainMs = 1000;
constexpr int DrainMostMs = 60000;

// How often a wait of a close's drain looks whether what was sent moves.
constexpr int DrainLookMs = 100;

// The longest rest between two looks at a device without a rate that drains nothing.
constexpr int MostRestMs = 64;

// What the door's output gathers to on a socket while it keeps up: one hand-over to the
// sender (one wake-up) for this much, instead of one for every 4 KB.
constexpr size_t BigGather = 65536;

// The slices of a terminal without a rate (a pseudo-terminal) whose reader takes everything
// at once: in writes this small a pseudo-terminal holds more (20 KB against 11.5 KB in writes
// of 4 KB, Linux 7.3), so its reader never waits for the next write. A 10 MB wall to such a
// caller against cat's 128 KB writes: slices of 4 KB took 1.08 times cat's time, 1 KB 0.86 to
// 0.92, 512 bytes 0.59 to 0.65, 256 bytes 1.03 (the writes' own cost). A slower reader would
// only find more waiting before an abort key acts, so the fine slices (and the buffer queued
// behind the sender's) are for a reader that has taken FastRun bytes without the sender ever
// waiting on it; the first wait ends them. A pipe is the other way round: not for pipes.
constexpr size_t TerminalSlice = 512;
constexpr size_t FastRun = 65536;

// A slice is never cut shorter than this where the device has room for less.
constexpr size_t LeastSlice = 64;

// Milliseconds left until `deadline_ms`, at most `most`; `most` when there is no deadline. A
// drain's waits end often enough to see whether what was sent moves.
int wait_ms(int64_t deadline_ms, int most) {
    if (deadline_ms < 0) return most;
    return static_cast<int>(
        std::clamp<int64_t>(deadline_ms - monotonic_ms(), 0, std::min(most, DrainLookMs)));
}

} // namespace

long DescriptorLine::device_holds() const {
    int held = 0;
    // SIOCOUTQ on a socket: what is in flight (sent, not yet acknowledged) and what is unsent.
    if (ends_.out_socket && ioctl(ends_.out, SIOCOUTQ, &held) == 0) return held;
    if (ioctl(ends_.out, TIOCOUTQ, &held) == 0) return held;
    return -1;
}

void DescriptorLine::look_for_movement() {
    const long holds = device_holds();
    if (holds < 0) return;
    std::lock_guard<std::mutex> hold(movement_mutex_);
    if (device_held_ >= 0 && holds < device_held_) progress_ms_ = monotonic_ms();
    device_held_ = holds;
}

void DescriptorLine::took_bytes() {
    // No look at the device here, on every write: the next look after a wait measures from
    // where it finds the device, and the write itself was movement.
    std::lock_guard<std::mutex> hold(movement_mutex_);
    progress_ms_ = monotonic_ms();
    device_held_ = -1;
}

bool DescriptorLine::drain_over(int64_t deadline_ms) {
    if (deadline_ms < 0) return false;
    if (monotonic_ms() >= deadline_ms) return true;
    look_for_movement();
    return monotonic_ms() - progress_ms_.load() >= DrainMs;
}

bool DescriptorLine::unpaced() const {
    return hw::held_sends_given_up();
}

size_t DescriptorLine::unsent_limit() const {
    return HoldWithoutRate;
}

size_t DescriptorLine::hold_limit() const {
    const int32_t rate = line_rate();
    return rate > 0 ? line_gather_limit(rate) : unsent_limit();
}

size_t DescriptorLine::gather_limit() const {
    const int32_t rate = line_rate();
    // A terminal device takes a few kilobytes a write and wakes its writer only once nearly
    // drained, so big pieces stall it: its output keeps the small buffer.
    if (rate > 0 || !keeping_up_ || !ends_.out_socket) return line_gather_limit(rate);
    return BigGather;
}

size_t DescriptorLine::slice_room(size_t limit, long queued) {
    // What the device may take in one write: up to twice its limit with what it holds.
    const size_t held = queued < 0 ? limit : std::min(static_cast<size_t>(queued), limit);
    return std::max(2 * limit - held, LeastSlice);
}

bool DescriptorLine::rest(int ms) {
    pollfd stop{stop_fd_, POLLIN, 0};
    // A signal only shortens the rest, which asks again anyway.
    return poll(&stop, 1, ms) <= 0;
}

bool DescriptorLine::start_thread(std::thread& thread, void (DescriptorLine::*body)()) {
    // A thread takes its signal mask from the one that starts it: it blocks every signal.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    bool started = true;
    try {
        thread = std::thread(body, this);
    } catch (...) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

bool DescriptorLine::open(int port, std::function<void(const uint8_t*, size_t)> receive) {
    if (open_) close();
    ends_ = LineEnds{};
    gone_ = false;
    lost_ = false;
    failed_ = false;
    keeping_up_ = false;
    fast_reader_ = false;
    kept_up_run_ = 0;
    device_held_ = -1;
    gathered_.clear();
    replies_.clear();
    replies_made_ = 0;
    receiver_held_ = false;
    replies_waiting_ = false;
    sending_.clear();
    queued_.clear();
    busy_ = false;
    stop_sender_ = false;
    if (!attach(port, ends_)) return false;
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    resume_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    receive_ = std::move(receive);
    if (stop_fd_ < 0 || resume_fd_ < 0 || !start_thread(receiver_, &DescriptorLine::receive_loop) ||
        !start_thread(sender_, &DescriptorLine::send_loop)) {
        stop_threads();
        receive_ = nullptr;
        detach();
        return false;
    }
    open_ = true;
    return true;
}

void DescriptorLine::stop_threads() {
    {
        std::lock_guard<std::mutex> hold(send_mutex_);
        stop_sender_ = true;
    }
    send_cv_.notify_all();
    if (stop_fd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    }
    if (sender_.joinable()) sender_.join();
    if (receiver_.joinable()) receiver_.join();
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (resume_fd_ >= 0) ::close(resume_fd_);
    stop_fd_ = resume_fd_ = -1;
}

void DescriptorLine::mark_gone() {
    if (!gone_.exchange(true)) signal_line_wake();
}

void DescriptorLine::received(const uint8_t* bytes, size_t n, std::string& data, std::string& reply,
                              bool wake) {
    if (!filter_) {
        receive_(bytes, n);
        if (wake) signal_line_wake();
        return;
    }
    data.clear();
    reply.clear();
    filter_->received(bytes, n, data, reply);
    if (!reply.empty()) {
        std::lock_guard<std::mutex> hold(replies_mutex_);
        filter_->merge_replies(replies_, reply);
        replies_made_ += reply.size();
        replies_waiting_ = !replies_.empty();
    }
    if (!data.empty()) receive_(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    // Woken for replies too: the door's next wait hands them over.
    if (wake) signal_line_wake();
}

bool DescriptorLine::replies_stop_receiver() {
    std::lock_guard<std::mutex> hold(replies_mutex_);
    receiver_held_ = replies_made_ >= ReplyLimit;
    return receiver_held_;
}

size_t DescriptorLine::replies_held() {
    std::lock_guard<std::mutex> hold(replies_mutex_);
    return replies_.size();
}

void DescriptorLine::take_replies(std::string& into) {
    if (!replies_waiting_) return;
    bool resume;
    {
        std::lock_guard<std::mutex> hold(replies_mutex_);
        into += replies_;
        replies_.clear();
        replies_made_ = 0;
        replies_waiting_ = false;
        resume = receiver_held_;
        receiver_held_ = false;
    }
    if (resume) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(resume_fd_, &one, sizeof one);
    }
}

void DescriptorLine::receive_loop() {
    std::string data, reply;
    bool watching = true; // the line: not once it hung up
    for (;;) {
        // While the replies it owes cannot go, the receiver takes nothing from the line: the
        // caller's sends wait in the line, not in the door. A hang-up is still seen.
        const bool held = watching && replies_stop_receiver();
        const short wanted =
            ends_.in_socket ? (held ? POLLRDHUP : POLLIN | POLLRDHUP) : (held ? 0 : POLLIN);
        pollfd fds[3] = {{stop_fd_, POLLIN, 0}, {resume_fd_, POLLIN, 0}, {ends_.in, wanted, 0}};
        const int ready = poll(fds, watching ? 3 : 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            mark_gone(); // poll itself failed: nothing more can be received
            return;
        }
        if (fds[0].revents) return; // close() asks the receiver to stop
        if (fds[1].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(resume_fd_, &count, sizeof count);
        }
        if (!watching || fds[2].revents == 0) continue;
        const short events = fds[2].revents;
        if (held) {
            // The far end went away while the receiver waited: nobody reads the replies now.
            mark_gone();
            watching = false;
            continue;
        }
        // The waiting door may be taking these bytes itself: then the receiver looks again
        // once it has (the line is no longer readable then, unless more came), rather than
        // wait on the lock, which would cost the door a wake-up of the receiver before its
        // echo.
        std::unique_lock<std::mutex> taking(receive_mutex_, std::try_to_lock);
        if (!taking.owns_lock()) {
            std::this_thread::yield();
            continue;
        }
        // Not watched again once hung up: a hung-up line never keeps the receiver spinning.
        if (!take_available(events, data, reply, true)) watching = false;
    }
}

bool DescriptorLine::take_available(short events, std::string& data, std::string& reply,
                                    bool wake) {
    uint8_t buf[4096];
    // Everything the line holds now, up to a bufferful, and whether its end came with it.
    size_t got = 0;
    bool ended = false;
    while (got < sizeof buf) {
        const ssize_t n = ends_.in_socket
                              ? ::recv(ends_.in, buf + got, sizeof buf - got, MSG_DONTWAIT)
                              : ::read(ends_.in, buf + got, sizeof buf - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            // A stream socket gives all it holds at once: unless poll saw its end coming,
            // nothing more is there now (a key costs the receiver one call, not two).
            if (ends_.in_socket && got < sizeof buf && !(events & (POLLRDHUP | POLLHUP | POLLERR)))
                break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing more for now: EAGAIN, or on a terminal in raw mode a read of 0 (another
        // reader of a shared line may have taken the bytes first), unless poll said the line
        // hung up. End of input, EIO after a hang-up, any other error: it is gone.
        const bool nothing_now =
            (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || (n == 0 && ends_.in_terminal);
        ended = !nothing_now || (events & (POLLHUP | POLLERR));
        break;
    }
    // A hang-up is on record before the bytes that came with it are handed over, so the
    // door's next take finds the carrier gone, as when DCD drops with bytes in the ring.
    if (ended) mark_gone();
    if (got > 0) received(buf, got, data, reply, wake);
    return !ended;
}

bool DescriptorLine::door_may_read() {
    if (!open_ || !ends_.in_socket || gone_) return false;
    std::lock_guard<std::mutex> hold(replies_mutex_);
    return replies_made_ < ReplyLimit;
}

int DescriptorLine::wait_fd() {
    // While replies are owed up to the limit nothing is taken from the line: not watched.
    return door_may_read() ? ends_.in : -1;
}

void DescriptorLine::receive_now(short events) {
    // The receiver, woken by the same bytes, may be taking them already: then they reach the
    // ring from there, and the door's wake-up with them.
    std::unique_lock<std::mutex> taking(receive_mutex_, std::try_to_lock);
    if (!taking.owns_lock() || !door_may_read()) return;
    // The door is awake already: its wait ends with these bytes in the ring.
    std::string data, reply;
    take_available(events, data, reply, false);
}

bool DescriptorLine::still_there(int64_t deadline_ms) {
    // A close's drain has its own limits and asks nothing: closing never tests the carrier.
    if (deadline_ms >= 0) return true;
    const bool present = !gone_ && modem_carrier();
    if (!present) lost_ = true;
    return present;
}

bool DescriptorLine::carrier() {
    // A buffer that could not go because the line or its carrier was gone stays a lost carrier,
    // even if DCD has come back since.
    const bool present = open_ && !gone_ && !failed_ && modem_carrier();
    if (!present) lost_ = true;
    return present;
}

long DescriptorLine::device_queued() const {
    int queued = 0;
    // TIOCOUTQ on a terminal; on a socket it is SIOCOUTQ, and SIOCOUTQNSD counts only the
    // bytes TCP has not sent yet (what is sent but not yet acknowledged is on the wire).
    if (ends_.out_socket && ioctl(ends_.out, SIOCOUTQNSD, &queued) == 0) return queued;
    if (ioctl(ends_.out, TIOCOUTQ, &queued) == 0) return queued;
    return -1;
}

bool DescriptorLine::write_out(const uint8_t* p, size_t n, int64_t deadline_ms) {
    while (n > 0) {
        const ssize_t done = ends_.out_socket ? ::send(ends_.out, p, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                                              : ::write(ends_.out, p, n);
        if (done > 0) {
            p += done;
            n -= static_cast<size_t>(done);
            took_bytes();
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The device takes no more now (flow control holds it, or nobody reads): wait as
            // long as it takes, asking at least once a second whether the line is there.
            held_up();
            if (drain_over(deadline_ms)) return false;
            pollfd fds[2] = {{ends_.out, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
            const int ready = poll(fds, 2, wait_ms(deadline_ms, AskEveryMs));
            if (ready > 0 && fds[1].revents) return false; // the close gave up on the line
            if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
                mark_gone();
                lost_ = true;
                return false;
            }
            if (ready == 0 && !still_there(deadline_ms)) return false;
            continue;
        }
        // EIO or EPIPE: the far end hung up; anything else leaves no line to write to either.
        mark_gone();
        lost_ = true;
        return false;
    }
    return true;
}

bool DescriptorLine::pace(size_t limit, int64_t deadline_ms, long* queued_now) {
    const int32_t rate = line_rate();
    long before = -1;
    int idle_ms = 2;
    for (;;) {
        const long queued = device_queued();
        if (queued_now) *queued_now = queued;
        if (queued < 0 || static_cast<size_t>(queued) <= limit) return true;
        // The ending has begun meanwhile: a buffer's pacing no longer holds it back (a close's
        // drain, to nothing left, still waits).
        if (limit > 0 && unpaced()) return true;
        // The device holds more than it may: the door's output gathers in small pieces again
        // until it keeps up.
        held_up();
        if (before >= 0 && queued < before) {
            progress_ms_ = monotonic_ms();
            idle_ms = 2;
        } else if (before >= 0) {
            // Nothing drained since the last look: nobody reads, so look less often.
            idle_ms = std::min(idle_ms * 2, MostRestMs);
        }
        before = queued;
        // As long as the excess takes on the wire, at most a second between questions.
        const long excess = queued - static_cast<long>(limit);
        const long ms = rate > 0 ? excess * 10 * 1000 / rate : idle_ms;
        if (drain_over(deadline_ms)) return false;
        if (!rest(wait_ms(deadline_ms, static_cast<int>(std::clamp<long>(ms, 1, AskEveryMs)))))
            return false; // the close gave up on the line
        if (!still_there(deadline_ms)) return false;
    }
}

size_t DescriptorLine::slice_at(const uint8_t* p, size_t n, size_t room) const {
    if (n <= room) return n;
    if (!filter_) return room;
    const size_t whole = filter_->whole_part(p, n, room);
    return whole > 0 ? whole : std::min(n, room);
}

void DescriptorLine::held_up() {
    keeping_up_ = false;
    fast_reader_ = false;
    kept_up_run_ = 0;
    ++waits_;
}

bool DescriptorLine::write_buffer(const uint8_t* p, size_t n, int64_t deadline_ms) {
    // The session's ending: nothing waits for the caller's answer any more, so the device takes
    // what it has room for at once (a socket's buffer, which goes on sending after the close)
    // instead of the little that keeps an abort key quick.
    if (unpaced()) return write_out(p, n, deadline_ms);
    const size_t limit = hold_limit();
    // Slice by slice, each as large as the device has room for (at most twice its limit with
    // what it holds) and cut where the filter allows, each paced after: so the device holds
    // at most about its limit once a buffer is written, and a slice is taken in one write.
    const unsigned waits_before = waits_;
    long queued = device_queued();
    if (queued > static_cast<long>(limit) && !pace(limit, deadline_ms, &queued)) return false;
    while (n > 0) {
        if (unpaced()) return write_out(p, n, deadline_ms);
        size_t room = slice_room(limit, queued);
        // A pseudo-terminal whose reader takes everything at once: fine slices (TerminalSlice).
        if (ends_.out_terminal && line_rate() == 0 && fast_reader_)
            room = std::min(room, TerminalSlice);
        // Where everything before went straight onto the wire, the slice may also fill what
        // the connection's window has open: the wire takes it at once, so the device still
        // holds no more unsent than it would hold for a slice of the device's own room.
        if (queued == 0 && n > room) room += wire_room(queued);
        const size_t slice = slice_at(p, n, room);
        if (!write_out(p, slice, deadline_ms) || !pace(limit, deadline_ms, &queued)) return false;
        p += slice;
        n -= slice;
        if (waits_ == waits_before && (kept_up_run_ += slice) >= FastRun) fast_reader_ = true;
    }
    keeping_up_ = waits_ == waits_before;
    return true;
}

bool DescriptorLine::write_now(const uint8_t* p, size_t n, size_t& done) {
    done = 0;
    const size_t limit = hold_limit();
    const long queued = device_queued();
    const bool ending = unpaced();
    if (!ending && queued > static_cast<long>(limit)) return true; // the sender waits for it
    const size_t slice = ending ? n : slice_at(p, n, slice_room(limit, queued));
    for (;;) {
        const ssize_t w = ends_.out_socket
                              ? ::send(ends_.out, p, slice, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(ends_.out, p, slice);
        if (w > 0) {
            done = static_cast<size_t>(w);
            took_bytes();
            return true;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        mark_gone();
        lost_ = true;
        return false;
    }
}

void DescriptorLine::send_loop() {
    std::unique_lock<std::mutex> hold(send_mutex_);
    for (;;) {
        send_cv_.wait(hold, [this] { return busy_ || stop_sender_; });
        if (!busy_) return;
        const int64_t deadline = drain_deadline_;
        hold.unlock();
        // The buffer is the sender's alone while busy_ is set.
        const bool sent = !failed_ && !gone_ &&
                          write_buffer(reinterpret_cast<const uint8_t*>(sending_.data()),
                                       sending_.size(), deadline);
        hold.lock();
        sending_.clear();
        if (!sent) {
            failed_ = true;
            queued_.clear();
        }
        if (!queued_.empty()) {
            // The next buffer waits already: the sender goes on with it without a sleep.
            sending_.swap(queued_);
            drain_deadline_ = -1;
        } else {
            busy_ = false;
        }
        hold.unlock();
        send_cv_.notify_all();
        hold.lock();
    }
}

bool DescriptorLine::sender_idle(int64_t deadline_ms, bool room_behind) {
    std::unique_lock<std::mutex> hold(send_mutex_);
    const auto in_the_way = [&] { return busy_ && (!room_behind || !queued_.empty()); };
    while (in_the_way()) {
        if (drain_over(deadline_ms)) return false;
        if (deadline_ms < 0) {
            // Nothing of what was sent has moved for a second or more (the device took no
            // bytes, and what it holds, in flight or unsent, did not go down): the door may end
            // the session from here (its idle guard, its time limit), or give up on what waits.
            look_for_movement();
            const int64_t held = monotonic_ms() - progress_ms_.load();
            if (held >= AskEveryMs) {
                hold.unlock();
                const bool waits = held_send_may_wait(held);
                hold.lock();
                if (!waits) return false;
                if (!in_the_way()) break;
            }
        }
        // The sender asks about the line while it waits on the device; this only has to
        // notice when it gave up.
        send_cv_.wait_for(hold, std::chrono::milliseconds(wait_ms(deadline_ms, AskEveryMs)));
    }
    return true;
}

bool DescriptorLine::hand_over(int64_t deadline_ms, bool direct) {
    take_replies(gathered_);
    if (gathered_.empty()) return !failed_;
    // While a terminal or pipe without a rate has a reader that takes everything at once (see
    // FastRun), one buffer (of its 4 KB) may wait behind the sender's, so the sender goes from
    // one to the next without waiting for the door to wake: such a device takes a few
    // kilobytes at a time, and a stall between two writes is a stall of the caller's output.
    // Once the device holds the sender up (a slow or stopped caller), output waits as before
    // until the sender has nothing in hand, so no more is held for it than that. A socket's
    // pieces are big enough without.
    const bool behind =
        deadline_ms < 0 && !direct && !ends_.out_socket && line_rate() == 0 && fast_reader_;
    if (!sender_idle(deadline_ms, behind) || failed_ || gone_) {
        gathered_.clear();
        return false;
    }
    if (direct && ends_.out_socket) {
        // Nothing waits before these bytes: the main line writes what the socket takes now
        // itself (a key's echo reaches the caller without a thread between), and hands the
        // sender only the rest. A terminal's writes are the kernel's slow path: they stay on
        // the sender, beside the door's own work.
        size_t done = 0;
        if (!write_now(reinterpret_cast<const uint8_t*>(gathered_.data()), gathered_.size(),
                       done)) {
            failed_ = true;
            gathered_.clear();
            return false;
        }
        if (done == gathered_.size()) {
            gathered_.clear();
            return true;
        }
        gathered_.erase(0, done);
    }
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(send_mutex_);
        if (busy_) {
            queued_.swap(gathered_);
        } else {
            sending_.swap(gathered_);
            busy_ = true;
            started = true;
            drain_deadline_ = deadline_ms;
            progress_ms_ = monotonic_ms();
        }
    }
    // A sender busy with the buffer before takes the queued one by itself.
    if (started) send_cv_.notify_all();
    gathered_.clear();
    return true;
}

bool DescriptorLine::send(const uint8_t* bytes, size_t n) {
    if (!open_) return true;
    if (gone_ || failed_) {
        lost_ = true;
        return false;
    }
    if (filter_)
        filter_->sending(bytes, n, gathered_);
    else
        gathered_.append(reinterpret_cast<const char*>(bytes), n);
    // A piece longer than the buffer goes whole with what was gathered before it.
    if (gathered_.size() >= gather_limit() && !hand_over(-1, false)) {
        lost_ = true;
        return false;
    }
    return true;
}

void DescriptorLine::flush() {
    if (!open_ || gone_) return;
    // The door waits or sleeps next: what is gathered may go from here.
    hand_over(-1, true);
}

void DescriptorLine::close() {
    if (!open_) return;
    if (lost_ || gone_ || failed_) {
        // Nobody is there to receive it.
        gathered_.clear();
        discard_output();
    } else {
        // Drained as long as what was sent moves: a caller who reads slowly gets it all, one who
        // reads nothing holds the close a second.
        const int64_t deadline = monotonic_ms() + DrainMostMs;
        took_bytes();
        if (!hand_over(deadline, false) || !sender_idle(deadline) || failed_ || !pace(0, deadline))
            discard_output();
    }
    open_ = false;
    stop_threads();
    receive_ = nullptr;
    detach();
    ends_ = LineEnds{};
}

} // namespace hw::host
