/*
 * Tests for the value level of OSC arguments. They cover the tag and description for each kind of
 * argument, how floats and doubles are formatted as text, and the big-endian padded payload for
 * each kind. Descriptions begin with a space so that message descriptions can join them straight
 * after the address. Integers outside int32 still get a tag and a description, but payloadOf
 * refuses to encode them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OscTestUtil.h"
#include "osc/OSCValue.h"

namespace vantora {
namespace {

using test::hex;

struct TagCase {
  OSCValue value;
  char tag;
  std::string description;
};

class ArgumentKinds : public ::testing::TestWithParam<TagCase> {};

TEST_P(ArgumentKinds, TagAndDescription) {
  const TagCase& c = GetParam();
  EXPECT_EQ(tagOf(c.value), c.tag);
  EXPECT_EQ(describeArgument(c.value), c.description);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, ArgumentKinds,
    ::testing::Values(TagCase{std::int64_t{1}, 'i', " Int<1>"},
                      TagCase{std::int64_t{-2147483648LL}, 'i', " Int<-2147483648>"},
                      TagCase{std::int64_t{1} << 40, 'i', " Int<1099511627776>"},
                      TagCase{0.5f, 'f', " Float<0.5>"}, TagCase{0.5, 'f', " Float<0.5>"},
                      TagCase{std::string("x"), 's', " String<x>"},
                      TagCase{std::string(""), 's', " String<>"}, TagCase{true, 'T', " <true>"},
                      TagCase{false, 'F', " <false>"}, TagCase{Blob{}, 'b', " Blob<0 bytes>"},
                      TagCase{Blob{Bytes{1, 2, 3, 4, 5}}, 'b', " Blob<5 bytes>"},
                      TagCase{Impulse{}, 'I', " <impulse>"}, TagCase{OSCTimetag{1}, 't', " Timetag<1>"},
                      TagCase{OSCTimetag{18446744073709551615ULL}, 't', " Timetag<18446744073709551615>"}));

TEST(ArgumentKinds, NilSlotHasNullDescription) { EXPECT_EQ(describeArgument(std::nullopt), " <null>"); }

TEST(ArgumentKinds, ImpulsesAreAllEqual) { EXPECT_EQ(Impulse{}, Impulse{}); }

struct FloatCase {
  double value;
  const char* asDouble;
  const char* asFloat;
};

class FloatText : public ::testing::TestWithParam<FloatCase> {};

// formatDouble and formatFloat use the shortest text that reads back to the value. A whole number
// keeps a trailing .0 in fixed form.
TEST_P(FloatText, ShortestRoundTripInPlatformForm) {
  const FloatCase& c = GetParam();
  EXPECT_EQ(formatDouble(c.value), c.asDouble);
  EXPECT_EQ(formatFloat(static_cast<float>(c.value)), c.asFloat);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FloatText,
    ::testing::Values(FloatCase{1.0, "1.0", "1.0"}, FloatCase{0.5, "0.5", "0.5"},
                      FloatCase{-2.25, "-2.25", "-2.25"}, FloatCase{0.0, "0.0", "0.0"},
                      FloatCase{-0.0, "-0.0", "-0.0"}, FloatCase{1e-05, "1e-05", "1e-05"},
                      FloatCase{0.0001, "0.0001", "0.0001"}, FloatCase{0.1, "0.1", "0.1"},
                      FloatCase{100.0, "100.0", "100.0"}, FloatCase{123.456, "123.456", "123.456"},
                      FloatCase{1e20, "1e+20", "1e+20"}, FloatCase{1.5e-7, "1.5e-07", "1.5e-07"},
                      FloatCase{16777216.0, "16777216.0", "16777216.0"},
                      FloatCase{33554432.0, "33554432.0", "3.3554432e+07"},
                      FloatCase{-1e-300, "-1e-300", "-0.0"},
                      FloatCase{std::numeric_limits<double>::infinity(), "inf", "inf"},
                      FloatCase{-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
                      FloatCase{std::nan(""), "nan", "nan"}));

TEST(FloatText, DoubleKeepsItsOwnPrecision) {
  EXPECT_EQ(formatDouble(1e100), "1e+100");
  EXPECT_EQ(formatDouble(9007199254740992.0), "9007199254740992.0");
  EXPECT_EQ(formatDouble(36028797018963968.0), "3.602879701896397e+16");
  EXPECT_EQ(formatDouble(0.1), "0.1");
  EXPECT_EQ(formatFloat(0.1f), "0.1");
  // Widening 0.1f to double exposes the float's rounding error, which the double's shortest text
  // has to show in full.
  EXPECT_EQ(formatDouble(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(formatDouble(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(formatFloat(1.0f / 3.0f), "0.33333334");
}

TEST(FloatText, ReadsBackToTheSameValue) {
  for (double v :
       {3.14159, 2.718281828459045, 6.02214076e23, 1.602176634e-19, 5e-324, 1.7976931348623157e308}) {
    EXPECT_EQ(std::strtod(formatDouble(v).c_str(), nullptr), v) << formatDouble(v);
    // Values above 3e38 would overflow a float to infinity, and one that rounds to zero in float
    // (5e-324 does) is skipped too, so only values a float can hold are checked.
    if (v < 3e38) {
      const float f = static_cast<float>(v);
      if (f != 0.0f) {
        EXPECT_EQ(std::strtof(formatFloat(f).c_str(), nullptr), f) << formatFloat(f);
      }
    }
  }
}

struct PayloadCase {
  OSCValue value;
  const char* bytes;
};

class Payloads : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(Payloads, BigEndianWithPadding) {
  // payloadOf gives no value for an argument that cannot be encoded, so its presence is asserted
  // first.
  std::optional<Bytes> payload = payloadOf(GetParam().value);
  ASSERT_TRUE(payload);
  EXPECT_EQ(test::toHex(*payload), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Payloads,
    ::testing::Values(
        PayloadCase{std::int64_t{1}, "00 00 00 01"}, PayloadCase{std::int64_t{-1}, "FF FF FF FF"},
        PayloadCase{std::int64_t{2147483647}, "7F FF FF FF"},
        PayloadCase{std::int64_t{-2147483648LL}, "80 00 00 00"}, PayloadCase{1.0f, "3F 80 00 00"},
        PayloadCase{0.5f, "3F 00 00 00"}, PayloadCase{0.5, "3F 00 00 00"},
        PayloadCase{0.1, "3D CC CC CD"},    // nearest single, not truncated
        PayloadCase{1e300, "7F 80 00 00"},  // past the float range: infinity
        PayloadCase{-1e300, "FF 80 00 00"},
        PayloadCase{3.4028234663852886e38, "7F 7F FF FF"},  // FLT_MAX itself
        PayloadCase{0x1.fffffefffffffp127, "7F 7F FF FF"},  // just under the tie
        PayloadCase{0x1.ffffffp127, "7F 80 00 00"},         // the tie rounds to even: infinity
        PayloadCase{std::string(""), "00 00 00 00"}, PayloadCase{std::string("abc"), "61 62 63 00"},
        PayloadCase{std::string("abcd"), "61 62 63 64 00 00 00 00"}, PayloadCase{Blob{}, "00 00 00 00"},
        PayloadCase{Blob{Bytes{1, 2, 3, 4}}, "00 00 00 04 01 02 03 04"},
        PayloadCase{Blob{Bytes{1, 2, 3, 4, 5}}, "00 00 00 05 01 02 03 04 05 00 00 00"}, PayloadCase{true, ""},
        PayloadCase{false, ""}, PayloadCase{Impulse{}, ""},
        PayloadCase{OSCTimetag{0x0102030405060708ULL}, "01 02 03 04 05 06 07 08"}));

TEST(Payloads, IntegerOutsideInt32CannotBeEncoded) {
  EXPECT_FALSE(payloadOf(std::int64_t{2147483648LL}));
  EXPECT_FALSE(payloadOf(std::int64_t{-2147483649LL}));
  // The largest int64 is refused, not truncated.
  EXPECT_FALSE(payloadOf(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace
}  // namespace vantora
