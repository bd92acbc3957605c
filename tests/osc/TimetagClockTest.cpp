/*
 * Checks the conversions between wall-clock time and 64-bit time tags, which hold whole seconds
 * since 1900 in the high 32 bits and a binary fraction in the low 32. Known instants fix the epoch
 * offsets, the era cases show the seconds wrapping modulo 2^32, and the saturation cases show that
 * out-of-range or NaN input clamps to 0 or to kMax.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "osc/TimetagClock.h"

namespace vantora {
namespace {

using namespace std::chrono;

constexpr Timetag kMax = std::numeric_limits<Timetag>::max();

// Builds the instant from a civil date through sys_days, so the expectations do not depend on the
// local time zone.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(TimetagClock, KnownInstants) {
  EXPECT_EQ(timetagAt(utc(2026, 12, 5)) >> 32, 4005417600u);
  EXPECT_EQ(timetagAt(utc(1970, 1, 1)), Timetag{2208988800u} << 32);
  EXPECT_EQ(timetagAt(utc(1900, 1, 1)), 0u);
  // Half a second is 2^31 in the fraction field, the 0x80000000 in the low word.
  EXPECT_EQ(timetagAt(utc(2026, 12, 5) + milliseconds(500)), (Timetag{4005417600u} << 32) | 0x80000000u);
}

TEST(TimetagClock, ErasWrapAsNtpDoes) {
  const auto eraEnd = utc(2036, 2, 7, 6, 28, 16);
  EXPECT_EQ(timetagAt(eraEnd - seconds(1)) >> 32, 0xFFFFFFFFu);
  // At the wrap instant the seconds count reaches 2^32, which is 0 modulo 2^32, so 90 seconds
  // later reads 90.
  EXPECT_EQ(timetagAt(eraEnd), 0u);
  EXPECT_EQ(timetagAt(eraEnd + seconds(90)), Timetag{90} << 32);
  EXPECT_EQ(timetagAt(utc(1899, 12, 31, 23, 59, 59)) >> 32, 0xFFFFFFFFu);  // the era before 1900
}

TEST(TimetagClock, CurrentTimetagFollowsTheWallClock) {
  const Timetag before = timetagAt(system_clock::now());
  const Timetag now = currentTimetag();
  const Timetag after = timetagAt(system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(TimetagClock, SecondsUntil) {
  // A zero tag gives exactly 0, while tag 1 is read as an instant just after the epoch, about the
  // whole time since then in the past.
  EXPECT_EQ(secondsUntil(0), 0.0);
  const double sinceEpoch = duration<double>(system_clock::now() - utc(1900, 1, 1)).count();
  EXPECT_NEAR(secondsUntil(1), -sinceEpoch, 5.0);
  EXPECT_NEAR(secondsUntil(currentTimetag() + (Timetag{1} << 32)), 1.0, 0.25);
  EXPECT_NEAR(secondsUntil(currentTimetag() - (Timetag{10} << 32)), -10.0, 0.25);
  EXPECT_GT(secondsUntil(kMax), 0.0);
}

TEST(TimetagClock, Conversions) {
  // 1.5 s is 2^32 plus half of 2^32: 4294967296 + 2147483648 = 6442450944.
  EXPECT_EQ(timetagFromSeconds(1.5), 6442450944u);
  EXPECT_EQ(timetagFromSeconds(1.5), 0x0000000180000000u);
  EXPECT_EQ(wholeSeconds(6442450944u), 1.0);
  EXPECT_EQ(wholeSeconds(kMax), 4294967295.0);
  EXPECT_EQ(timetagFromSeconds(0.0), 0u);
}

struct SaturationCase {
  double seconds;
  Timetag expected;
};

class FromSecondsSaturation : public ::testing::TestWithParam<SaturationCase> {};

// Negative and NaN inputs give 0, while infinity and anything from 2^32 seconds up give kMax;
// 4294967295 s still fits and keeps a zero fraction.
TEST_P(FromSecondsSaturation, Values) {
  EXPECT_EQ(timetagFromSeconds(GetParam().seconds), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FromSecondsSaturation,
                         ::testing::Values(SaturationCase{-0.5, 0}, SaturationCase{-1.0, 0},
                                           SaturationCase{-1e300, 0}, SaturationCase{std::nan(""), 0},
                                           SaturationCase{-std::numeric_limits<double>::infinity(), 0},
                                           SaturationCase{std::numeric_limits<double>::infinity(), kMax},
                                           SaturationCase{4294967296.0, kMax}, SaturationCase{1e300, kMax},
                                           SaturationCase{4294967295.0, Timetag{0xFFFFFFFFu} << 32}));

TEST(TimetagClock, TimetagAfter) {
  const Timetag now = currentTimetag();
  const Timetag later = timetagAfter(2.0);
  EXPECT_GE(later, now + (Timetag{2} << 32));
  EXPECT_LT(later, now + (Timetag{3} << 32));
  const Timetag earlier = timetagAfter(-2.0);
  EXPECT_LE(earlier, now - (Timetag{1} << 32));
  EXPECT_EQ(timetagAfter(std::nan("")), 0u);
  EXPECT_EQ(timetagAfter(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(timetagAfter(-std::numeric_limits<double>::infinity()), 0u);
  // 5e9 s is more than 2^32 (about 4.29e9), so the result saturates instead of wrapping.
  EXPECT_EQ(timetagAfter(5e9), kMax);  // past the end of the range
  EXPECT_EQ(timetagAfter(-5e9), 0u);   // before the epoch
}

}  // namespace
}  // namespace vantora
