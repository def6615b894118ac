// The socket in the door directory on which a headless door waits for the sysop's console
// (scrawlix-console). It is bound mode 0600 (never changed by name afterwards) and listened on
// only once that is seen, so no other user can connect in between; each connection's peer
// credentials are checked before anything is sent (only the door's own user and root are answered);
// one console is attached at a time. The socket file is removed when the listener ends and by the
// handler of the fatal signals; a socket left by a door that was killed (nobody listens on it) is
// replaced, one that a live door listens on is left alone and this door does without.
//
// Nothing here ever waits: connections are accepted and answered as service() finds them, and
// a connection that sends no request within RequestTimeoutMs is closed.
#pragma once

#include "hw/host/console/attached_console.h"
#include "hw/host/console/console_protocol.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hw::host {

class ConsoleListener {
public:
    // Connections waiting for their request; more are turned away.
    static constexpr size_t MaxPending = 8;
    static constexpr int64_t RequestTimeoutMs = 2000;
    static constexpr size_t MaxWakeFds = MaxPending + 2;
    // Descriptors left free for the session itself whatever consoles connect: SCROLL needs its
    // pipe, the descriptor its end wakes the door on and one for its start, the append the
    // wall. A connection that would leave fewer is turned away.
    static constexpr int ReservedFds = 5;
    // How long the listening socket is left alone when not even a connection to turn away can
    // be taken (no descriptor at all), so the door never spins on it.
    static constexpr int64_t BackOffMs = 100;

    using Summary = std::function<console::SessionSummary()>;

    // Listens in the directory `dir`; `summary` answers queries. nullptr when there is no
    // socket to be had: a live door listens there already, the directory cannot be written,
    // something that is no socket has the name, or the descriptors it would take are not
    // there beside the ReservedFds the session needs.
    static std::unique_ptr<ConsoleListener> open(const std::string& dir, Summary summary);
    // Closes every connection and removes the socket file, if it is still this door's.
    ~ConsoleListener();
    ConsoleListener(const ConsoleListener&) = delete;
    ConsoleListener& operator=(const ConsoleListener&) = delete;

    // Accepts and answers the connections that came, closes those whose time is up, sends an
    // attached console what is queued for it and detaches it once it is gone. `now_ms` is the
    // monotonic clock's.
    void service(int64_t now_ms);

    // The attached console, while there is one.
    AttachedConsole* attached() const { return attached_.get(); }
    // The attached console failed: closed, and another one may attach.
    void detach();
    // Counts attaches and detaches.
    unsigned changes() const { return changes_; }

    // Whether anything waits on time rather than on a descriptor: connections whose request
    // has not come, output queued for the attached console.
    bool busy() const { return !pending_.empty() || (attached_ && attached_->output_waiting()); }

    // What the door's wait must wake for: the listening socket, connections whose request has
    // not come, and an attached console's socket while output waits for it. At most
    // MaxWakeFds entries; gives the count.
    size_t wake_fds(pollfd* out, size_t max) const;

private:
    struct Pending {
        int fd;
        int64_t since;   // when it was accepted
        std::string got; // of its request line, so far
    };
    ConsoleListener(int dirfd, int fd, Summary summary);
    int dirfd_, fd_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    Summary summary_;
    std::vector<Pending> pending_;
    std::unique_ptr<AttachedConsole> attached_;
    unsigned changes_ = 0;
    // Kept open for the moment when no descriptor is left: closed, it lets one connection be
    // taken and turned away, so the listening socket's queue drains instead of waking the
    // door's wait at once, again and again.
    int spare_ = -1;
    int64_t backing_off_until_ = -1; // the listening socket rests until then

    void accept_new(int64_t now_ms);
    // Takes one connection when no descriptor is free, with the spare one, and turns it away
    // with `why`. False when there was none to take or it could not be taken.
    bool turn_away(const std::string& why, int64_t now_ms);
    void answer_pending(int64_t now_ms);
    // True when the connection is dealt with (answered and closed, or attached).
    bool answer(Pending& p, int64_t now_ms);
    void remove_file();
};

} // namespace hw::host
