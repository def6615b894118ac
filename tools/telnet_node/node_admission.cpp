#include "tools/telnet_node/node_admission.h"

#include "hw/machine/whole_number.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace telnet_node {

std::optional<Startups> parse_startups(std::string_view text) {
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        const size_t colon = text.find(':', at);
        parts.push_back(text.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (colon == std::string_view::npos) break;
        at = colon + 1;
    }
    Startups s;
    if (parts.size() == 1) {
        if (!hw::whole_number(parts[0], 1, 9999, s.full, 4)) return std::nullopt;
        s.start = s.full;
        s.rate = 100;
        return s;
    }
    if (parts.size() != 3 || !hw::whole_number(parts[0], 1, 9999, s.start, 4) ||
        !hw::whole_number(parts[1], 0, 100, s.rate, 3) ||
        !hw::whole_number(parts[2], 1, 9999, s.full, 4) || s.start > s.full)
        return std::nullopt;
    return s;
}

int refused_percent(const Startups& s, int at_prompt) {
    if (at_prompt >= s.full) return 100;
    if (at_prompt < s.start) return 0;
    return s.rate + (100 - s.rate) * (at_prompt - s.start) / (s.full - s.start);
}

Peer peer_of(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return {text, std::string(text) + ":" + std::to_string(ntohs(v4->sin_port))};
    }
    if (a.ss_family != AF_INET6) return {"?", "?"};
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    const std::string shown = "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        in_addr v4{};
        std::memcpy(&v4, &v6->sin6_addr.s6_addr[12], sizeof v4);
        char four[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &v4, four, sizeof four);
        return {four, shown};
    }
    // One subscriber is given a /64 at least: the address's last 64 bits are theirs to choose.
    in6_addr prefix = v6->sin6_addr;
    std::memset(&prefix.s6_addr[8], 0, 8);
    char net[INET6_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET6, &prefix, net, sizeof net);
    return {std::string(net) + "/64", shown};
}

bool RefusalTally::first(const std::string& key, const std::string& what, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = counts_.find({key, what});
    if (found == counts_.end() && counts_.size() >= MaxAddresses)
        found = counts_.find({Others, what});
    if (found != counts_.end() && now < found->second.since + Window) {
        ++found->second.more;
        return false;
    }
    if (found != counts_.end()) counts_.erase(found);
    // No room for another address: this one is counted with the others.
    counts_[{counts_.size() < MaxAddresses ? key : Others, what}] = Count{now, 0};
    return true;
}

std::vector<RefusalTally::Summary> RefusalTally::due(Clock::time_point now, bool all) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Summary> told;
    for (auto at = counts_.begin(); at != counts_.end();) {
        const Count& c = at->second;
        if (!all && now < c.since + Window) {
            ++at;
            continue;
        }
        if (c.more > 0) {
            const auto span = std::min<Clock::duration>(now - c.since, Window);
            const auto seconds = std::max<long>(
                1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(span).count()));
            told.push_back({at->first.second, at->first.first,
                            std::to_string(c.more) + " more from " + at->first.first + " in " +
                                std::to_string(seconds) + " s"});
        }
        at = counts_.erase(at);
    }
    return told;
}

int RefusalTally::next_ms(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (counts_.empty()) return -1;
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [key, c] : counts_) next = std::min(next, c.since + Window);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

} // namespace telnet_node
