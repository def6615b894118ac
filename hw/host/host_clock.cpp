#include "hw/host/host_clock.h"

#include <ctime>

namespace hw {

namespace host {

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalTime calendar_after(const LocalTime& start, int64_t elapsed_ms) {
    tm t{};
    t.tm_year = start.year - 1900;
    t.tm_mon = start.month - 1;
    t.tm_mday = start.day;
    t.tm_hour = start.hour;
    t.tm_min = start.minute;
    t.tm_sec = start.second;
    // timegm and gmtime_r count in universal time, which has no daylight saving: the local
    // fields go in and come out as they are.
    const int64_t ms = static_cast<int64_t>(timegm(&t)) * 1000 + start.hundredths * 10 +
                       (elapsed_ms > 0 ? elapsed_ms : 0);
    const time_t secs = static_cast<time_t>(ms / 1000);
    tm out{};
    gmtime_r(&secs, &out);
    LocalTime r;
    r.year = out.tm_year + 1900;
    r.month = out.tm_mon + 1;
    r.day = out.tm_mday;
    r.hour = out.tm_hour;
    r.minute = out.tm_min;
    r.second = out.tm_sec;
    r.hundredths = static_cast<int>(ms % 1000 / 10);
    return r;
}

} // namespace host

HostClock::HostClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    start_ms_ = host::monotonic_ms();
    tm t{};
    localtime_r(&now.tv_sec, &t);
    start_local_.year = t.tm_year + 1900;
    start_local_.month = t.tm_mon + 1;
    start_local_.day = t.tm_mday;
    start_local_.hour = t.tm_hour;
    start_local_.minute = t.tm_min;
    // A leap second (60) is counted as the minute's last second.
    start_local_.second = t.tm_sec < 60 ? t.tm_sec : 59;
    start_local_.hundredths = static_cast<int>(now.tv_nsec / 10000000);
}

LocalTime HostClock::local_now() {
    return host::calendar_after(start_local_, host::monotonic_ms() - start_ms_);
}

int64_t HostClock::monotonic_ms() {
    return host::monotonic_ms();
}

} // namespace hw
