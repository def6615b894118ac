// Who the node lets in, and how it tells of those it does not. A caller who has not given a
// name yet holds no node: callers at the prompt have a count of their own (`Startups`, start,
// rate and full as OpenSSH's MaxStartups has them: from `start` callers at the prompt on, a new
// one is refused with a probability that rises from `rate` percent to 100 at `full`), so
// connections that never give a name cannot keep a named caller from a node. One address
// (over IPv6 its /64, which one subscriber holds) has at most so many calls at once.
// A refusal or a call ended before the door is logged once for each address and reason, and
// the others of the next minute are summed in one line.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace telnet_node {

struct Startups {
    int start = 10, rate = 30, full = 100;
};

// "FULL" (refused at FULL, none before) or "START:RATE:FULL", START <= FULL, RATE a percent.
std::optional<Startups> parse_startups(std::string_view text);
// The percent of new callers refused when `at_prompt` callers are at the prompt already.
int refused_percent(const Startups& s, int at_prompt);

// A caller's address: `key` what the limit per address counts (an IPv4 address, the /64 of
// an IPv6 one, an IPv4 address mapped into IPv6 as IPv4), `text` the address with the port.
struct Peer {
    std::string key, text;
};
Peer peer_of(const sockaddr_storage& a);

// Refusals and calls ended before the door, by address and reason: the first of a minute is
// logged in full, the rest counted until the minute is over and then told in one line. Holds
// at most MaxAddresses entries; the rest share one, "other addresses". Safe from every thread.
class RefusalTally {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Window{60};
    static constexpr size_t MaxAddresses = 1024;
    static constexpr const char* Others = "other addresses";

    // True when the event (`what`, from the address `key`) is to be logged in full; false when
    // it is counted for the line at the end of the minute.
    bool first(const std::string& key, const std::string& what, Clock::time_point now);
    // A summary: what it is about, the address and the line's text ("N more from ADDR in S s").
    struct Summary {
        std::string what, key, text;
    };
    // The summaries of the minutes over by `now` (of every minute with `all`), which are
    // forgotten; a minute with nothing more to tell gives none.
    std::vector<Summary> due(Clock::time_point now, bool all = false);
    // Milliseconds until the next minute is over; -1 when none runs.
    int next_ms(Clock::time_point now);

private:
    struct Count {
        Clock::time_point since;
        long more = 0;
    };
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Count> counts_;
};

} // namespace telnet_node
