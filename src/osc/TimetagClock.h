#pragma once
// Relates NTP time tags to the wall clock.

#include <chrono>

#include "osc/OSCValue.h"

namespace vantora {

Timetag currentTimetag();
double secondsUntil(Timetag timetag);  // 0.0 for 0; negative in the past
// Saturates: 0 for NaN or a result before the epoch, the largest time tag past the end.
Timetag timetagAfter(double seconds);
// Truncates toward zero; NaN and negative inputs give 0, 2^32 seconds or more the largest time tag.
Timetag timetagFromSeconds(double secondsSince1900);
double wholeSeconds(Timetag timetag);

// The time tag of an instant. Seconds wrap modulo 2^32 as NTP eras do (2036-02-07 06:28:16 UTC
// is second 0 of era 1; instants before 1900 fall into the era before).
Timetag timetagAt(std::chrono::system_clock::time_point instant);

}  // namespace vantora
