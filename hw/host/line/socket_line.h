// The caller on a connected stream socket, as BBS packages of today hand a caller to a native
// door: an open descriptor the BBS passes down (telnet:N, socket:N), or a connection the door
// makes itself to a port on which the BBS waits for it (tcp:HOST:PORT). Telnet, where the line
// speaks it, is a filter on the line (TelnetLineFilter); the socket itself is the same.
//
// - A descriptor handed down is the BBS's socket as much as the door's: it is read and written
//   with MSG_DONTWAIT and no flag of its shared open file description changes. It is closed on
//   exec (a flag of the door's descriptor alone), so neither SCROLL nor the shell holds the
//   caller. Closing the line shuts nothing down: the door closes its descriptor (one of its
//   standard descriptors 0 to 2 is left as it is) and the connection stays the BBS's. A
//   descriptor that is not open, not a stream socket or not connected is no line.
// - tcp: connects to a numeric address (IPv4, or IPv6 with or without brackets) or localhost,
//   waiting at most ConnectMs; a refused or failing connection is no line. Its own connection
//   is closed at the end.
// - On TCP, keepalive is on with short intervals while the line is open, and unacknowledged
//   data times out: a caller whose network vanished is found within about two minutes, while
//   the door waits for a key or while its output waits. Segments go at once (TCP_NODELAY):
//   the line gathers its sends itself, and held back for an acknowledgement they would stall
//   the pacing. A handed-down socket gets back the settings it had at the close.
// - There is no rate and no modem line: any rate is taken, none is set, and the carrier is gone
//   once the socket reads end of file or fails (ECONNRESET, EPIPE, ETIMEDOUT, any error that is
//   no retry). Sends go on once TCP holds at most a few kilobytes unsent (SIOCOUTQNSD).
#pragma once

#include "hw/host/line/descriptor_line.h"

#include <cstddef>
#include <string>

namespace hw::host {

class SocketLine : public DescriptorLine {
public:
    // The longest a tcp: line waits for its connection.
    static constexpr int ConnectMs = 5000;
    // What TCP may hold unsent when a send goes on.
    static constexpr size_t TcpUnsentLimit = 4096;

    // Descriptor `fd`, handed down by the BBS.
    explicit SocketLine(int fd);
    // A connection of the door's own to `host` (numeric, or localhost) at `port`.
    SocketLine(std::string host, int port);
    ~SocketLine() override;

    // The socket is still there.
    bool answers() override;

protected:
    bool attach(int port, LineEnds& ends) override;
    void detach() override;
    size_t unsent_limit() const override;
    size_t wire_room(long unsent) const override;

private:
    // TCP's settings the line changes, as found and as the line sets them.
    struct TcpOptions {
        int on = 0, idle_s = 0, interval_s = 0, count = 0;
        unsigned user_timeout_ms = 0;
        int no_delay = 0;
    };

    int handed_fd_ = -1; // telnet:N, socket:N
    std::string host_;   // tcp:
    int port_ = 0;
    int fd_ = -1; // the open line's socket
    bool own_ = false;
    bool tcp_ = false;
    bool tcp_saved_ = false;
    TcpOptions saved_{};

    bool connect_tcp();
    void set_tcp_options();
};

} // namespace hw::host
