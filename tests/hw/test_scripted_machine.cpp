// The scripted machine that every timing test stands on: its calendar, when its waits return,
// what its line delivers and how long sending takes on it.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using harness::Installed;

using hw::LocalTime;
using hw::scripted::add_ms;
using hw::scripted::ScriptedMachine;

TEST(ScriptedMachine, CalendarAgreesWithTheCivilOne) {
    using namespace std::chrono;
    const LocalTime start{2023, 12, 30, 22, 15, 40, 37};
    const sys_time<milliseconds> base =
        sys_days{year{2023} / 12 / 30} + hours{22} + minutes{15} + seconds{40} + milliseconds{370};
    // Steps of a little over 7 hours 13 minutes, through leap day 2024 and three New Years.
    for (int64_t ms = 0; ms < int64_t{3} * 366 * 86400000; ms += 26'000'017) {
        const LocalTime t = add_ms(start, ms);
        const sys_time<milliseconds> when = base + milliseconds{ms};
        const sys_days day = floor<days>(when);
        const year_month_day ymd{day};
        const hh_mm_ss<milliseconds> tod{when - day};
        ASSERT_EQ(t.year, static_cast<int>(ymd.year())) << ms;
        ASSERT_EQ(t.month, static_cast<int>(unsigned(ymd.month()))) << ms;
        ASSERT_EQ(t.day, static_cast<int>(unsigned(ymd.day()))) << ms;
        ASSERT_EQ(t.hour, tod.hours().count()) << ms;
        ASSERT_EQ(t.minute, tod.minutes().count()) << ms;
        ASSERT_EQ(t.second, tod.seconds().count()) << ms;
        ASSERT_EQ(t.hundredths, tod.subseconds().count() / 10) << ms;
    }
}

TEST(ScriptedMachine, WaitForInputEndsAtTheNextEventSleepDoesNot) {
    harness::DoorDir dir;
    ScriptedMachine m(dir.path());
    m.key_at(300, harness::Enter);
    Installed installed(m);

    m.waiter.wait_input(250);
    EXPECT_EQ(m.now_ms(), 250); // nothing due yet: the whole bound
    m.waiter.wait_input(250);
    EXPECT_EQ(m.now_ms(), 300); // the key is due first
    EXPECT_EQ(m.keys_waiting.size(), 1u);

    m.key_at(400, harness::Esc);
    m.waiter.sleep(1000);
    EXPECT_EQ(m.now_ms(), 1300); // a sleep runs its length whatever arrives
    EXPECT_EQ(m.keys_waiting.size(), 2u);
    EXPECT_EQ(m.waits, 3);
}

TEST(ScriptedMachine, LineDeliversOnlyWhileOpenAndDropsTheCarrierOnTime) {
    harness::DoorDir dir;
    ScriptedMachine m(dir.path());
    m.caller_at(10, "lost");
    m.caller_at(30, "kept");
    m.carrier_drop_at(50);
    Installed installed(m);

    std::string received;
    auto receive = [&](const uint8_t* b, size_t n) {
        received.append(reinterpret_cast<const char*>(b), n);
    };
    m.advance_to(20);
    EXPECT_TRUE(m.line.open(0, receive));
    EXPECT_FALSE(m.line.open(2, receive)); // only COM1 and COM2 are there
    m.advance_to(49);
    EXPECT_EQ(received, "kept");
    EXPECT_TRUE(m.line.carrier());
    // The hang-up wakes a door that waits for input, as the host's receiver does.
    m.waiter.wait_input(250);
    EXPECT_EQ(m.now_ms(), 50);
    EXPECT_FALSE(m.line.carrier());
}

TEST(ScriptedMachine, SendingTakesTenBitTimesAByte) {
    struct Case {
        int32_t rate;
        size_t bytes;
        int64_t ms;
    } cases[] = {
        {0, 5000, 0},      // before the format is set no time is counted
        {2400, 240, 1000}, // 240 bytes of 10 bits at 2400
        {38400, 3840, 1000},
        {115200, 11520, 1000},
    };
    for (const Case& c : cases) {
        harness::DoorDir dir;
        ScriptedMachine m(dir.path());
        Installed installed(m);
        m.line.open(0, [](const uint8_t*, size_t) {});
        if (c.rate) m.line.set_format(c.rate, 0, 8);
        // One byte at a time, as COMPUTCH sends: the fractions of a millisecond add up.
        const uint8_t byte = 'x';
        for (size_t i = 0; i < c.bytes; ++i) m.line.send(&byte, 1);
        EXPECT_EQ(m.now_ms(), c.ms) << c.rate;
        EXPECT_EQ(m.line.sent.size(), c.bytes) << c.rate;
    }
}

} // namespace
