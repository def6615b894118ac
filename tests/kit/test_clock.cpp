// The session clock and WAIT: readings against a calendar we did not write, the rounding to
// whole seconds, the days where calendars go wrong, and how long WAIT really pauses on the
// scripted machine's virtual clock.
#include "support/harness.h"

#include "scrawlix/gettime.h"
#include "scrawlix/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using harness::Installed;

using harness::DoorRun;

// A door run that leaves no machine installed once it is gone: the next test must not reach
// the services of this one's scripted machine.
struct Door : DoorRun {
    ~Door() { hw::install(hw::Machine{}); }
};
using hw::LocalTime;
using hw::scripted::ScriptedMachine;

std::string show(const LocalTime& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.hundredths);
    return buf;
}

TEST(Clock, ReadingsOfKnownDates) {
    struct Case {
        LocalTime t;
        Long reading;
    } cases[] = {
        {{1980, 1, 1, 0, 0, 0, 0}, 315532800},
        {{1980, 3, 1, 0, 0, 0, 0}, 315532800 + 60 * 86400}, // 1980 was a leap year
        {{2024, 3, 1, 0, 0, 0, 0}, 1709251200},
        {{2025, 1, 1, 0, 0, 0, 0}, 1735689600},
        {{2026, 12, 22, 9, 5, 30, 0}, 1797930330},
        {{2038, 1, 19, 3, 14, 7, 0}, INT32_MAX},
        // One second on the 32-bit reading wraps; only differences are ever used.
        {{2038, 1, 19, 3, 14, 8, 0}, INT32_MIN},
    };
    for (const Case& c : cases) {
        const LocalTime& t = c.t;
        EXPECT_EQ(
            kit::clock_reading(t.year, t.month, t.day, t.hour, t.minute, t.second, t.hundredths),
            c.reading)
            << show(t);
    }
}

TEST(Clock, EveryMidnightAgreesWithTheCivilCalendar) {
    // Every fourth year is a leap year up to 2099, where the door's rule and the calendar
    // still agree.
    using namespace std::chrono;
    for (sys_days d = sys_days{year{1980} / 1 / 1}; d < sys_days{year{2100} / 1 / 1};
         d += days{1}) {
        const year_month_day ymd{d};
        const int64_t expected = int64_t{d.time_since_epoch().count()} * 86400;
        const Long got = kit::clock_reading(static_cast<int>(ymd.year()),
                                            static_cast<int>(unsigned(ymd.month())),
                                            static_cast<int>(unsigned(ymd.day())), 0, 0, 0, 0);
        ASSERT_EQ(static_cast<uint32_t>(got), static_cast<uint32_t>(expected))
            << static_cast<int>(ymd.year()) << "-" << unsigned(ymd.month()) << "-"
            << unsigned(ymd.day());
    }
}

TEST(Clock, RoundsToTheNearestSecond) {
    struct Case {
        LocalTime t, same_as;
    } cases[] = {
        {{2024, 5, 6, 7, 8, 9, 49}, {2024, 5, 6, 7, 8, 9, 0}},
        {{2024, 5, 6, 7, 8, 9, 50}, {2024, 5, 6, 7, 8, 10, 0}},
        {{2024, 5, 6, 7, 59, 59, 99}, {2024, 5, 6, 8, 0, 0, 0}},
        // The last half second of a day is already the next midnight.
        {{2024, 12, 31, 23, 59, 59, 50}, {2025, 1, 1, 0, 0, 0, 0}},
        {{2024, 2, 28, 23, 59, 59, 50}, {2024, 2, 29, 0, 0, 0, 0}},
        {{2024, 2, 29, 23, 59, 59, 50}, {2024, 3, 1, 0, 0, 0, 0}},
        {{2023, 2, 28, 23, 59, 59, 50}, {2023, 3, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const LocalTime &a = c.t, &b = c.same_as;
        EXPECT_EQ(
            kit::clock_reading(a.year, a.month, a.day, a.hour, a.minute, a.second, a.hundredths),
            kit::clock_reading(b.year, b.month, b.day, b.hour, b.minute, b.second, b.hundredths))
            << show(a);
    }
}

TEST(Clock, AdvancesOneSecondPerSecondAcrossTheDaysThatMatter) {
    const LocalTime starts[] = {
        {2025, 6, 30, 23, 59, 50, 0},  // midnight, end of a 30-day month
        {2024, 2, 28, 23, 59, 50, 0},  // into a leap day
        {2024, 2, 29, 23, 59, 50, 0},  // out of it
        {2023, 2, 28, 23, 59, 50, 0},  // the end of February in a common year
        {2024, 12, 31, 23, 59, 50, 0}, // New Year after a leap year
        {2025, 12, 31, 23, 59, 50, 0}, // and after a common one
        {2038, 1, 19, 3, 14, 0, 0},    // the 32-bit reading wraps
    };
    for (const LocalTime& start : starts) {
        harness::DoorDir dir;
        ScriptedMachine machine(dir.path(), start);
        Installed installed(machine);
        const Long first = GETTIME();
        // Every 10 ms for 20 seconds: readings step by one second exactly once per second,
        // half a second after each whole second.
        for (int64_t ms = 10; ms <= 20000; ms += 10) {
            machine.advance_to(ms);
            const Long got = GETTIME();
            const int64_t whole = (ms + 500) / 1000;
            ASSERT_EQ(static_cast<uint32_t>(got) - static_cast<uint32_t>(first), whole)
                << show(start) << " + " << ms << " ms = " << show(machine.clock.local_now());
        }
    }
}

TEST(Clock, HoursAndMinutesAfterRounding) {
    struct Case {
        int hour, minute, second, hundredths;
        const char* text;
    } cases[] = {
        {9, 5, 30, 0, "09:05"}, {9, 5, 59, 49, "09:05"},   {9, 5, 59, 50, "09:06"},
        {0, 0, 0, 0, "00:00"},  {23, 59, 59, 50, "24:00"}, // hour 24, as the rounded time of day
                                                           // gives it
    };
    for (const Case& c : cases) {
        harness::DoorDir dir;
        ScriptedMachine machine(dir.path(),
                                {2026, 12, 22, c.hour, c.minute, c.second, c.hundredths});
        Installed installed(machine);
        EXPECT_EQ(kit::hhmm_now(), c.text)
            << c.hour << ":" << c.minute << ":" << c.second << "." << c.hundredths;
    }
}

// ---- WAIT ----

struct WaitRun {
    int64_t elapsed_ms = -1;
    int64_t waits = -1;
};

// WAIT(n) as a door run, started `into_second` ms after a whole second on the virtual clock.
WaitRun wait_from(int into_second, int n) {
    Door door; // its clock starts on a whole second
    WaitRun r;
    door.run([&] {
        door.machine.advance_to(into_second);
        const int64_t t0 = door.machine.now_ms(), w0 = door.machine.waits;
        WAIT(n);
        r.elapsed_ms = door.machine.now_ms() - t0;
        r.waits = door.machine.waits - w0;
    });
    return r;
}

TEST(Wait, EndsWhenTheRoundedReadingsSayNSecondsHavePassed) {
    struct Case {
        int into_second, n;
        int64_t elapsed_ms; // when the readings first differ by n
    } cases[] = {
        {490, 2, 1010}, {510, 2, 1990}, {0, 2, 1500},   {500, 2, 2000},
        {0, 1, 500},    {990, 1, 510},  {250, 5, 4250},
    };
    for (const Case& c : cases) {
        const WaitRun r = wait_from(c.into_second, c.n);
        EXPECT_GE(r.elapsed_ms, c.elapsed_ms) << c.into_second << " ms in, WAIT(" << c.n << ")";
        EXPECT_LE(r.elapsed_ms, c.elapsed_ms + 20)
            << c.into_second << " ms in, WAIT(" << c.n << ")";
        // It sleeps between readings rather than reading the clock again and again.
        EXPECT_LE(r.waits, 4 * c.n + 4) << c.into_second << " ms in, WAIT(" << c.n << ")";
    }
}

TEST(Wait, ZeroAndNegativeCountsReturnAtOnce) {
    for (int n : {0, -1, -32768}) {
        const WaitRun r = wait_from(300, n);
        EXPECT_EQ(r.elapsed_ms, 0) << n;
        EXPECT_EQ(r.waits, 0) << n;
    }
}

TEST(Wait, AcrossNewYear) {
    harness::DoorDir dir;
    ScriptedMachine machine(dir.path(), {2025, 12, 31, 23, 59, 59, 49});
    Installed installed(machine);
    WAIT(2);
    EXPECT_GE(machine.now_ms(), 1010);
    EXPECT_LE(machine.now_ms(), 1030);
}

TEST(Wait, TakesNoKeyAndEndsNoSoonerForOne) {
    Door door;
    door.machine.key_at(200, harness::Enter);
    int64_t elapsed = -1;
    door.run([&] {
        WAIT(2);
        elapsed = door.machine.now_ms();
    });
    EXPECT_GE(elapsed, 1500);
    EXPECT_LE(elapsed, 1520);
    EXPECT_EQ(door.machine.keys_waiting.size(), 1u);
}

} // namespace
