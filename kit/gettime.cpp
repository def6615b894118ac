#include "kit/gettime.h"

#include "hw/dos.h"

#include <cstdio>

namespace {
// Days before the first of each month in a common year, minus one, so that adding the day of
// the month gives the day of the year counted from 0.
int16_t month_offset[13] = {0, -1, 30, 58, 89, 119, 150, 180, 211, 242, 272, 303, 333};
} // namespace

void SETUPMONTHS() {
    static const int16_t table[13] = {0, -1, 30, 58, 89, 119, 150, 180, 211, 242, 272, 303, 333};
    for (int i = 0; i < 13; ++i) month_offset[i] = table[i];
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

Text hhmm_now() {
    hw::LocalTime t = hw::dos_now();
    int secs = (t.hour * 60 + t.minute) * 60 + t.second + (t.hundredths >= 50 ? 1 : 0);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", (secs / 3600) % 100, secs / 60 % 60);
    return buf;
}

} // namespace kit

Long GETTIME() {
    hw::LocalTime t = hw::dos_now();
    return kit::clock_reading(t.year, t.month, t.day, t.hour, t.minute, t.second, t.hundredths);
}
