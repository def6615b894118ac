// Who the telnet node lets in: the count of callers at the prompt, what one address is, and
// the tally that logs a refusal once a minute for each address and sums the rest.
#include "tools/telnet_node/node_admission.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>

namespace {

using namespace telnet_node;
using namespace std::chrono_literals;

TEST(NodeAdmission, StartupsFromTheCommandLine) {
    const struct {
        std::string text;
        bool ok;
        int start, rate, full;
    } cases[] = {
        {"10:30:100", true, 10, 30, 100}, {"5", true, 5, 100, 5},
        {"4:0:4", true, 4, 0, 4},         {"1:100:9999", true, 1, 100, 9999},
        {"11:30:10", false, 0, 0, 0},     {"10:101:100", false, 0, 0, 0},
        {"10:30", false, 0, 0, 0},        {"0:30:10", false, 0, 0, 0},
        {"10:30:100:1", false, 0, 0, 0},  {"", false, 0, 0, 0},
        {"10::100", false, 0, 0, 0},      {"-1", false, 0, 0, 0},
        {"10000", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto s = parse_startups(c.text);
        ASSERT_EQ(s.has_value(), c.ok) << c.text;
        if (!s) continue;
        EXPECT_EQ(s->start, c.start) << c.text;
        EXPECT_EQ(s->rate, c.rate) << c.text;
        EXPECT_EQ(s->full, c.full) << c.text;
    }
}

// Below the start count nobody is refused; from it on the rate, rising in a line to every
// caller at the full count.
TEST(NodeAdmission, RefusedPercentRisesFromStartToFull) {
    const Startups s{10, 30, 100};
    const struct {
        int at_prompt, percent;
    } cases[] = {{0, 0}, {9, 0}, {10, 30}, {55, 65}, {99, 99}, {100, 100}, {500, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(refused_percent(s, c.at_prompt), c.percent) << c.at_prompt;
    const Startups hard{4, 100, 4};
    EXPECT_EQ(refused_percent(hard, 3), 0);
    EXPECT_EQ(refused_percent(hard, 4), 100);
}

sockaddr_storage address(const char* text, int port) {
    sockaddr_storage a{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, text, &v6->sin6_addr), 1) << text;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
    }
    return a;
}

// Over IPv6 one subscriber holds a /64 and picks the last 64 bits at will: the limit per
// address counts the /64.
TEST(NodeAdmission, TheAddressTheLimitCounts) {
    const struct {
        const char* address;
        std::string key, text;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7", "192.0.2.7:2323"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64", "[2001:db8:1:2:3:4:5:6]:2323"},
        {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64", "[2001:db8:1:2:ffff::1]:2323"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64", "[2001:db8:1:3::1]:2323"},
        {"::ffff:192.0.2.7", "192.0.2.7", "[::ffff:192.0.2.7]:2323"},
        {"::1", "::/64", "[::1]:2323"},
    };
    for (const auto& c : cases) {
        const Peer p = peer_of(address(c.address, 2323));
        EXPECT_EQ(p.key, c.key) << c.address;
        EXPECT_EQ(p.text, c.text) << c.address;
    }
}

TEST(NodeAdmission, ATallyLogsTheFirstOfAMinuteAndSumsTheRest) {
    RefusalTally tally;
    const auto t0 = RefusalTally::Clock::now();
    EXPECT_TRUE(tally.first("A", "refused: busy", t0));
    EXPECT_FALSE(tally.first("A", "refused: busy", t0 + 1s));
    EXPECT_FALSE(tally.first("A", "refused: busy", t0 + 59s));
    EXPECT_TRUE(tally.first("B", "refused: busy", t0 + 2s));    // another address
    EXPECT_TRUE(tally.first("A", "refused: no name", t0 + 3s)); // another reason
    EXPECT_EQ(tally.next_ms(t0 + 10s), 50000);
    EXPECT_TRUE(tally.due(t0 + 59s).empty());

    const auto over = tally.due(t0 + 60s);
    ASSERT_EQ(over.size(), 1u); // B's minute and A's other are still running
    EXPECT_EQ(over[0].what, "refused: busy");
    EXPECT_EQ(over[0].key, "A");
    EXPECT_EQ(over[0].text, "2 more from A in 60 s");
    // A new minute for A: its first is logged again.
    EXPECT_TRUE(tally.first("A", "refused: busy", t0 + 61s));
    EXPECT_FALSE(tally.first("A", "refused: busy", t0 + 62s));
    // At the stop every minute is told, with the time it ran; those with nothing more say
    // nothing.
    const auto all = tally.due(t0 + 70s, true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].text, "1 more from A in 9 s");
    EXPECT_EQ(tally.next_ms(t0 + 70s), -1);
}

// Addresses without end (a caller with a /48 of IPv6, or a spoofing flood) cannot make the
// tally grow without end: past its room they are one, the other addresses.
TEST(NodeAdmission, ATallyHasRoomForSoManyAddresses) {
    RefusalTally tally;
    const auto t0 = RefusalTally::Clock::now();
    for (size_t i = 0; i < RefusalTally::MaxAddresses; ++i)
        EXPECT_TRUE(tally.first("a" + std::to_string(i), "refused: busy", t0));
    EXPECT_TRUE(tally.first("new 1", "refused: busy", t0));
    EXPECT_FALSE(tally.first("new 2", "refused: busy", t0));
    EXPECT_FALSE(tally.first("new 3", "refused: busy", t0));
    const auto all = tally.due(t0 + 1s, true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].text, std::string("2 more from ") + RefusalTally::Others + " in 1 s");
}

} // namespace
