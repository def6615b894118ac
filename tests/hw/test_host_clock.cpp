#include "hw/host/host_clock.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using hw::LocalTime;

auto fields(const LocalTime& t) {
    return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.hundredths);
}

TEST(HostClock, CalendarRollsOverFromTheStartTime) {
    struct Case {
        const char* what;
        LocalTime start;
        int64_t elapsed_ms;
        LocalTime expected;
    };
    const std::vector<Case> table = {
        {"nothing elapsed", {2024, 5, 6, 7, 8, 9, 42}, 0, {2024, 5, 6, 7, 8, 9, 42}},
        {"hundredths carry into the year",
         {1999, 12, 31, 23, 59, 59, 95},
         60,
         {2000, 1, 1, 0, 0, 0, 1}},
        {"leap day", {2024, 2, 28, 23, 59, 59, 0}, 1000, {2024, 2, 29, 0, 0, 0, 0}},
        {"no leap day", {2023, 2, 28, 23, 59, 59, 0}, 1000, {2023, 3, 1, 0, 0, 0, 0}},
        {"no leap day in 2100", {2100, 2, 28, 12, 0, 0, 0}, 86400000, {2100, 3, 1, 12, 0, 0, 0}},
        {"thirty days across two months",
         {2024, 1, 31, 12, 0, 0, 0},
         30LL * 86400000,
         {2024, 3, 1, 12, 0, 0, 0}},
        // The hour a daylight-saving change would skip or repeat is a plain hour here.
        {"an hour on a change-over night",
         {2024, 3, 31, 1, 30, 0, 0},
         3600000,
         {2024, 3, 31, 2, 30, 0, 0}},
        {"a session of a day and a bit",
         {2024, 6, 30, 23, 0, 0, 50},
         25LL * 3600000 + 12345,
         {2024, 7, 2, 0, 0, 12, 84}},
    };
    for (const Case& c : table)
        EXPECT_EQ(fields(hw::host::calendar_after(c.start, c.elapsed_ms)), fields(c.expected))
            << c.what;
}

} // namespace
