#pragma once
// Relates NTP time tags to the wall clock.

#include "osc/OSCValue.h"

namespace vantora {

Timetag currentTimetag();
double secondsUntil(Timetag timetag);  // 0.0 for 0; negative in the past
Timetag timetagAfter(double seconds);
Timetag timetagFromSeconds(double secondsSince1900);
double wholeSeconds(Timetag timetag);

}  // namespace vantora
