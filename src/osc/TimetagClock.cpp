#include "osc/TimetagClock.h"

#include <cmath>
#include <limits>

namespace vantora {

namespace {

constexpr std::int64_t kNtpToUnixSeconds = 2208988800;  // 1900-01-01 to 1970-01-01
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// Truncates toward zero into a time tag: below zero (and NaN) gives 0, 2^64 or more gives
// the largest time tag. The plain conversion has no meaning for those values.
Timetag saturatingTimetag(double units) {
  if (!(units > 0)) return 0;
  if (units >= kTwoTo64) return std::numeric_limits<Timetag>::max();
  return static_cast<Timetag>(units);
}

}  // namespace

Timetag timetagAt(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  const std::int64_t nanos = duration_cast<nanoseconds>(instant.time_since_epoch()).count();
  std::int64_t unixSeconds = nanos / 1'000'000'000;
  std::int64_t fraction = nanos % 1'000'000'000;
  if (fraction < 0) {
    fraction += 1'000'000'000;
    unixSeconds -= 1;
  }
  // Seconds count modulo 2^32 as NTP eras do: 2036-02-07 06:28:16 UTC starts again at 0,
  // and instants before 1900 fall into the era before.
  const auto eraSeconds =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(unixSeconds + kNtpToUnixSeconds));
  const auto fractionUnits =
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(fraction) << 32) / 1'000'000'000);
  return (static_cast<Timetag>(eraSeconds) << 32) | fractionUnits;
}

Timetag currentTimetag() { return timetagAt(std::chrono::system_clock::now()); }

double secondsUntil(Timetag timetag) {
  if (timetag == 0) return 0.0;
  return (static_cast<double>(timetag) - static_cast<double>(currentTimetag())) * 2.3283064365386963e-10;
}

Timetag timetagAfter(double seconds) {
  if (std::isnan(seconds)) return 0;
  const Timetag now = currentTimetag();
  const double units = seconds * kTwoTo32;
  if (units >= 0) {
    if (units >= kTwoTo64) return std::numeric_limits<Timetag>::max();
    const auto delta = static_cast<Timetag>(units);
    return now > std::numeric_limits<Timetag>::max() - delta ? std::numeric_limits<Timetag>::max()
                                                             : now + delta;
  }
  if (-units >= kTwoTo64) return 0;
  const auto delta = static_cast<Timetag>(-units);
  return now < delta ? 0 : now - delta;
}

Timetag timetagFromSeconds(double secondsSince1900) { return saturatingTimetag(secondsSince1900 * kTwoTo32); }

double wholeSeconds(Timetag timetag) { return static_cast<double>(timetag >> 32); }

}  // namespace vantora
