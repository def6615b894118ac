#include "hw/host/console/console_device.h"

#include <cerrno>
#include <unistd.h>

namespace hw::host {

long ConsoleDevice::read_keys(uint8_t* buf, size_t n) {
    for (;;) {
        // A terminal in raw mode with VMIN 0 gives 0 at once when no key waits.
        const ssize_t got = ::read(in_fd(), buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1; // EIO after a hang-up, EBADF: there are no more keys
    }
}

} // namespace hw::host
