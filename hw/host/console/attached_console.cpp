#include "hw/host/console/attached_console.h"

#include "hw/host/host_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace hw::host {

AttachedConsole::AttachedConsole(int fd, const std::string& received) : fd_(fd) {
    input_.feed(reinterpret_cast<const uint8_t*>(received.data()), received.size(), keys_);
}

AttachedConsole::~AttachedConsole() {
    // What is still queued gets one try: the last frame of a session that ends.
    if (!gone_) send_queued(monotonic_ms());
    ::close(fd_);
}

bool AttachedConsole::size(int& rows, int& cols) const {
    return input_.size(rows, cols);
}

bool AttachedConsole::write_all(const std::string& bytes) {
    if (gone_) return false;
    queue_ += bytes;
    send_queued(monotonic_ms());
    if (queue_.size() - sent_ > MaxQueuedBytes) gone_ = true;
    return !gone_;
}

void AttachedConsole::flush(int64_t now_ms) {
    if (gone_) return;
    send_queued(now_ms);
}

void AttachedConsole::send_queued(int64_t now_ms) {
    const size_t before = sent_;
    while (sent_ < queue_.size()) {
        const ssize_t n =
            ::send(fd_, queue_.data() + sent_, queue_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            gone_ = true; // EPIPE, ECONNRESET: the console has left
            return;
        }
    }
    if (sent_ == queue_.size()) {
        queue_.clear();
        sent_ = 0;
        stalled_since_ = -1;
        return;
    }
    if (sent_ != before || stalled_since_ < 0) stalled_since_ = now_ms;
    if (now_ms - stalled_since_ >= StallMs) gone_ = true;
    // The sent part is dropped once it is the larger part, so the queue never holds much of
    // what has gone out already.
    if (sent_ > queue_.size() / 2) {
        queue_.erase(0, sent_);
        sent_ = 0;
    }
}

long AttachedConsole::read_keys(uint8_t* buf, size_t n) {
    if (keys_.size() < n && !gone_) {
        uint8_t raw[64];
        // Bounded, so a console that sends nothing but size reports cannot hold the door here.
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t got = ::recv(fd_, raw, std::min(sizeof raw, n), MSG_DONTWAIT);
            if (got > 0) {
                input_.feed(raw, static_cast<size_t>(got), keys_);
                // A read that held only a size report gives no key: read on.
                if (!keys_.empty()) break;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The console sends each report in one write, which a stream socket of this
                // kind hands on whole: a report still unfinished when nothing more waits was
                // typed by hand.
                input_.flush(keys_);
                break;
            }
            input_.flush(keys_);
            gone_ = true; // closed (0), or failed
            break;
        }
    }
    if (keys_.empty()) return gone_ ? -1 : 0;
    const size_t count = std::min(n, keys_.size());
    std::memcpy(buf, keys_.data(), count);
    keys_.erase(0, count);
    return static_cast<long>(count);
}

} // namespace hw::host
