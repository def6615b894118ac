// The session clock: local date and time as seconds from 1970, local time taken as universal.
#pragma once

#include "scrawlix/session.h"

#include "scrawlix/machine/services.h"

void SETUPMONTHS(); // the month offset table; start-up's first step
Long GETTIME();
namespace kit {
// The reading for a given date and time of day (hundredths of 50 or more round up).
Long clock_reading(int year, int month, int day, int hour, int minute, int second, int hundredths);
Long clock_reading(const hw::LocalTime& t);
// The seconds from one reading to a later one, in 32-bit arithmetic: readings may wrap.
Long seconds_between(Long later, Long earlier);
// Minutes as the door counts them: the nearest whole number, an exact half to the even
// neighbour, saturated to the long range.
Long whole_minutes(double minutes);
// The hh:mm text of the time of day, rounded to the nearest second first.
Text hhmm_now();
} // namespace kit
