// The clock on Linux. The local date and time are read once, at start-up; from then on the
// door's time runs on the monotonic clock, so a daylight-saving change or a step of the system
// clock during a session neither ends the session at once nor stretches a wait.
#pragma once

#include "scrawlix/machine/services.h"

#include <cstdint>

namespace hw {

namespace host {
// CLOCK_MONOTONIC in milliseconds.
int64_t monotonic_ms();
// The calendar time elapsed_ms after `start`, local time taken as a plain calendar without
// zones or daylight saving: days, months and years roll over, hundredths carry.
LocalTime calendar_after(const LocalTime& start, int64_t elapsed_ms);
} // namespace host

class HostClock : public Clock {
public:
    HostClock(); // reads the local date and time
    LocalTime local_now() override;
    int64_t monotonic_ms() override;

private:
    LocalTime start_local_;
    int64_t start_ms_;
};

} // namespace hw
