// What a TCP connection's window has open for more data at once.
#pragma once

#include <cstddef>

namespace hw::host {

// The bytes the connection on `fd` would put on the wire at once, `unsent` being what its
// sending side holds not yet sent (SIOCOUTQNSD): the window the far side advertised less what
// is on the wire unacknowledged, no more than the congestion window lets out, in whole segments
// (a smaller rest of the window waits for more of it). 0 when the kernel does not tell the
// advertised window, or anything fails.
size_t tcp_open_window(int fd, long unsent);

} // namespace hw::host
