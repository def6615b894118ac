// The session clock: local date and time as seconds from 1970, local time taken as universal.
#pragma once

#include "kit/session.h"

void SETUPMONTHS(); // the month offset table; start-up's first step
Long GETTIME();
namespace kit {
// The reading for a given date and time of day (hundredths of 50 or more round up).
Long clock_reading(int year, int month, int day, int hour, int minute, int second, int hundredths);
// The hh:mm text of the time of day, rounded to the nearest second first.
Text hhmm_now();
} // namespace kit
