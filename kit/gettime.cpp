#include "scrawlix/gettime.h"

#include "scrawlix/machine/dos.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {
// Days before the first of each month in a common year, minus one, so that adding the day of
// the month gives the day of the year counted from 0.
constexpr std::array<int16_t, 13> MonthOffsets{0,   -1,  30,  58,  89,  119, 150,
                                               180, 211, 242, 272, 303, 333};
// Set up from the start too: the clock is read (for the wait after a DOOR.CNF that cannot be
// read) before start-up reaches SETUPMONTHS.
std::array<int16_t, 13> month_offset = MonthOffsets;
} // namespace

void SETUPMONTHS() {
    month_offset = MonthOffsets;
}

namespace kit {

Long clock_reading(int year, int month, int day, int hour, int minute, int second, int hundredths) {
    // 32-bit arithmetic throughout; readings are only ever subtracted, so they may wrap.
    uint32_t y = static_cast<uint32_t>(year - 1980);
    if (month < 1 || month > 12) month = 1;
    uint32_t days = 365 * y + (y + 3) / 4 + static_cast<uint32_t>(month_offset[month] + day);
    if (y % 4 == 0 && month > 2) days += 1;
    uint32_t secs = days * 86400u + 3600u * hour + 60u * minute + second +
                    (hundredths >= 50 ? 1u : 0u) + 315532800u;
    return static_cast<Long>(secs);
}

Long clock_reading(const hw::LocalTime& t) {
    return clock_reading(t.year, t.month, t.day, t.hour, t.minute, t.second, t.hundredths);
}

Long seconds_between(Long later, Long earlier) {
    return static_cast<Long>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

Long whole_minutes(double minutes) {
    const double rounded = std::nearbyint(minutes); // the default rounding: halves to even
    const double lo = std::numeric_limits<Long>::min(), hi = std::numeric_limits<Long>::max();
    return static_cast<Long>(std::clamp(rounded, lo, hi));
}

Text hhmm_now() {
    hw::LocalTime t = hw::dos_now();
    int secs = (t.hour * 60 + t.minute) * 60 + t.second + (t.hundredths >= 50 ? 1 : 0);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", (secs / 3600) % 100, secs / 60 % 60);
    return buf;
}

} // namespace kit

Long GETTIME() {
    return kit::clock_reading(hw::dos_now());
}
