// A sysop's console attached over the door directory's socket (scrawlix-console): the frames
// are written to the socket and its key bytes read from it, its size reports taken out on the
// way. The door's side never waits: what the socket does not take at once is queued, and a
// console that leaves its queue untaken for too long, or lets it grow past its bound, is gone,
// so a console that stops reading never holds up the caller's session.
#pragma once

#include "hw/host/console/console_device.h"
#include "hw/host/console/console_protocol.h"

#include <cstdint>
#include <string>

namespace hw::host {

class AttachedConsole : public ConsoleDevice {
public:
    // Frame bytes queued beyond what the socket took; more than this and the console is gone.
    // A whole frame is at most about 40 KiB.
    static constexpr size_t MaxQueuedBytes = 256 * 1024;
    // A console that takes none of its queued bytes for this long is gone.
    static constexpr int64_t StallMs = 5000;

    // Takes over the connected, non-blocking socket; closes it when destroyed. `received`:
    // bytes the console sent after its request, read already with it.
    explicit AttachedConsole(int fd, const std::string& received = {});
    ~AttachedConsole() override;
    AttachedConsole(const AttachedConsole&) = delete;
    AttachedConsole& operator=(const AttachedConsole&) = delete;

    int in_fd() const override { return fd_; }
    // Queued and sent as far as the socket takes them now; never waits.
    bool write_all(const std::string& bytes) override;
    bool gone() const override { return gone_; }
    // As the console last reported it; false before its first report.
    bool size(int& rows, int& cols) const override;
    long read_keys(uint8_t* buf, size_t n) override;

    // Sends what is queued as far as the socket takes it; `now_ms` on the monotonic clock.
    void flush(int64_t now_ms);
    bool output_waiting() const { return sent_ < queue_.size(); }

private:
    int fd_;
    bool gone_ = false;
    std::string queue_;
    size_t sent_ = 0;            // bytes of queue_ already sent
    int64_t stalled_since_ = -1; // when the socket last took nothing of a waiting queue
    console::ConsoleInput input_;
    std::string keys_; // key bytes taken out of the input, not yet handed on
    void send_queued(int64_t now_ms);
};

} // namespace hw::host
