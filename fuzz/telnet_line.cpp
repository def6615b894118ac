// Fuzz target: the door's telnet line (hw/host/line/socket_line.h with TelnetLineFilter) on a
// socket pair whose far end, the caller, sends and never reads.
//
// The input, expanded by fuzz::expand, is what the caller sends, over and over, as long as the
// line takes it (at most 512 KiB); the door meanwhile is busy elsewhere and hands nothing over,
// as while its own output waits on a caller who reads nothing. Checked on every input:
// - what the line owes the caller stays within the telnet filter's merged bound
//   (TelnetFilter::OwedLimit), however much the caller sent: a negotiation storm is held back
//   by the socket, not kept in the door;
// - once the door hands over, the caller receives whole commands only (negotiations of three
//   bytes, the AYT answer);
// - the close returns at once when the caller has read everything.
// Memory: a reply buffer that grew with the caller's sends would be caught by the bound above
// and by libFuzzer's -rss_limit_mb.
#include "hw/host/line/socket_line.h"
#include "hw/host/line/telnet_line_filter.h"
#include "hw/machine/telnet_filter.h"

#include "support/fuzz_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t MostSent = size_t{512} << 10;

// Whether `bytes` are whole answers: negotiations, or the AYT answer's text.
bool whole_answers(const std::string& bytes) {
    const std::string_view yes = hw::TelnetFilter::AytAnswer;
    for (size_t at = 0; at < bytes.size();) {
        if (static_cast<uint8_t>(bytes[at]) == 255) {
            if (at + 3 > bytes.size()) return false;
            const auto verb = static_cast<uint8_t>(bytes[at + 1]);
            if (verb < 251) return false;
            at += 3;
        } else if (bytes.compare(at, yes.size(), yes) == 0) {
            at += yes.size();
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::expand(data, size);
    if (input.empty()) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    const int small = 4096;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const int caller = sv[1];
    {
        hw::host::SocketLine line(sv[0]);
        line.set_filter(std::make_unique<hw::host::TelnetLineFilter>());
        if (!line.open(0, [](const uint8_t*, size_t) {})) {
            ::close(caller);
            return 0;
        }
        // The caller's storm, until the socket holds it back for 10 ms.
        size_t sent = 0;
        while (sent < MostSent) {
            const size_t at = sent % input.size();
            const ssize_t n =
                ::send(caller, input.data() + at, input.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            pollfd p{caller, POLLOUT, 0};
            if (poll(&p, 1, 10) <= 0) break;
        }
        const size_t held = line.replies_held();
        FUZZ_REQUIRE(held <= hw::TelnetFilter::OwedLimit,
                     std::to_string(held) + " bytes owed after " + std::to_string(sent) +
                         " sent of " + fuzz::shown(input));

        // The caller reads from now on; the door hands over once and closes.
        std::string answers;
        std::atomic<bool> reading{true};
        std::thread reader([&] {
            char buf[4096];
            while (reading) {
                pollfd p{caller, POLLIN, 0};
                if (poll(&p, 1, 5) <= 0) continue;
                const ssize_t n = ::recv(caller, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) answers.append(buf, static_cast<size_t>(n));
                if (n == 0) break;
            }
        });
        line.flush();
        const auto began = std::chrono::steady_clock::now();
        line.close();
        const auto took = std::chrono::steady_clock::now() - began;
        reading = false;
        reader.join();
        FUZZ_REQUIRE(took < std::chrono::milliseconds(900), "the close waited on a reader");
        FUZZ_REQUIRE(whole_answers(answers), fuzz::shown(answers));
    }
    ::close(caller);
    return 0;
}
