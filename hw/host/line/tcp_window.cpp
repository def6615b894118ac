// Linux's own tcp_info, which has the fields glibc's <netinet/tcp.h> lacks (tcpi_snd_wnd came
// with Linux 5.4); the two headers cannot both be included.
#include "hw/host/line/tcp_window.h"

#include <algorithm>
#include <cstdint>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace hw::host {

size_t tcp_open_window(int fd, long unsent) {
    if (unsent < 0) return 0;
    tcp_info info{};
    socklen_t len = sizeof info;
    int queued = 0;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd ||
        ioctl(fd, SIOCOUTQ, &queued) != 0)
        return 0;
    const uint64_t in_flight = uint64_t(std::max<long>(queued - unsent, 0));
    const uint64_t window =
        std::min<uint64_t>(info.tcpi_snd_wnd, uint64_t(info.tcpi_snd_cwnd) * info.tcpi_snd_mss);
    if (window <= in_flight || info.tcpi_snd_mss == 0) return 0;
    // Only whole segments go into a window: a rest smaller than one waits for more of it.
    const uint64_t room = window - in_flight;
    return size_t(room - room % info.tcpi_snd_mss);
}

} // namespace hw::host
