/*
 * Decodes packets given as hex text or built with the OscTestUtil helpers, and checks the
 * resulting messages and bundles, mostly by encoding them again and comparing bytes. The tests
 * keep three kinds of failure apart. Unknown type tags print "unknown osc type" lines on standard
 * output, and some packets starting with neither '/' nor the bundle marker print
 * kInvalidPacketLine on standard error. Every other malformed input yields a null element with no
 * output at all. decodeCapturing resets Diagnostics before each capture, because those lines draw
 * on a budget that earlier cases would otherwise use up.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "OscTestUtil.h"
#include "diagnostics/Diagnostics.h"
#include "osc/OSCDecoder.h"
#include "osc/OSCLimits.h"

namespace vantora {
namespace {

using test::bundleOf;
using test::concat;
using test::hex;
using test::text;
using test::toHex;

using test::kAbcOne;
using test::kBundlePing;
using test::kMixed;
using test::kPing;
// The backslash is doubled for C++, so the expected text holds a literal backslash followed by
// '0'.
const std::string kInvalidPacketLine = "Invalid OSCPacket: data must begin with #bundle\\0 or /";

// One decode's result, together with everything it printed on each stream.
struct Output {
  OSCElementPtr element;
  std::string out;
  std::string err;
};

// Each call starts with fresh line budgets, so that cases do not spend each other's.
Output decodeCapturing(const Bytes& bytes) {
  Diagnostics::reset();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Output o;
  o.element = decodePacket(bytes);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// Counts each occurrence of line anywhere in text, moving on one character after each hit, so
// lines are counted even when other output surrounds them.
int countLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// ---- worked examples, both ways ----

class WorkedExamples : public ::testing::TestWithParam<const char*> {};

// decodePacket followed by test::encode must reproduce the bytes exactly, with toHex giving the
// same spacing and case as the constants.
TEST_P(WorkedExamples, DecodeThenEncodeGivesTheSameBytes) {
  const Bytes bytes = hex(GetParam());
  OSCElementPtr element = decodePacket(bytes);
  ASSERT_TRUE(element);
  EXPECT_EQ(toHex(test::encode(*element)), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Known, WorkedExamples, ::testing::Values(kPing, kAbcOne, kMixed, kBundlePing));

TEST(Decode, MixedMessageValues) {
  auto message = std::dynamic_pointer_cast<OSCMessage>(decodePacket(hex(kMixed)));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->address().string(), "/x");
  const std::vector<OSCArgument> expected{
      std::nullopt, true, std::string("hi"), Blob{Bytes{1, 2, 3, 4, 5}}, 1.0f, OSCTimetag{1}, Impulse{}};
  EXPECT_EQ(message->arguments(), expected);
}

TEST(Decode, BundleHoldsTheMessage) {
  auto bundle = std::dynamic_pointer_cast<OSCBundle>(decodePacket(hex(kBundlePing)));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->timetag(), 1u);
  ASSERT_EQ(bundle->elements().size(), 1u);
  EXPECT_EQ(bundle->elements()[0]->description(), "OSCMessage [Address</ping>]");
}

TEST(Decode, IntegersAreSignExtended) {
  // The two 32-bit integers come back as 64-bit values with their sign kept, -1 and the lowest
  // 32-bit value, not as large positive numbers.
  auto message = decodeMessage(hex("2F 61 00 00 2C 69 69 00 FF FF FF FF 80 00 00 00").data(), 16);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->arguments(), (std::vector<OSCArgument>{std::int64_t{-1}, std::int64_t{-2147483648LL}}));
}

TEST(Decode, DoubleComesBackAsFloatAtSinglePrecision) {
  // A double argument goes through encoding and decoding as a float. It no longer equals 0.1
  // exactly, since float rounding of 0.1 is off by about 1.5e-9, but it lies within 1e-8.
  auto message = std::dynamic_pointer_cast<OSCMessage>(decodePacket(test::encode(OSCMessage("/d", {0.1}))));
  ASSERT_TRUE(message);
  ASSERT_EQ(message->arguments().size(), 1u);
  // arguments()[0] is an optional, dereferenced before std::get_if checks that it holds a float.
  const float* f = std::get_if<float>(&*message->arguments()[0]);
  ASSERT_NE(f, nullptr);
  EXPECT_NE(static_cast<double>(*f), 0.1);
  EXPECT_NEAR(*f, 0.1, 1e-8);
}

TEST(Decode, MessageWithoutTypeTagString) {
  auto message = std::dynamic_pointer_cast<OSCMessage>(decodePacket(hex("2F 70 69 6E 67 00 00 00")));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->description(), "OSCMessage [Address</ping>]");
  EXPECT_EQ(toHex(test::encode(*message)), kPing);  // written back with "," and three zero bytes
}

TEST(Decode, FirstTypeTagCharacterIsNotCompared) {
  // The type tag string here does not start with a comma; the decoder skips that first character
  // unchecked and still reads one integer argument, 7.
  auto message =
      std::dynamic_pointer_cast<OSCMessage>(decodePacket(hex("2F 61 00 00 78 69 00 00 00 00 00 07")));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->arguments(), std::vector<OSCArgument>{std::int64_t{7}});
}

TEST(Decode, TrailingBytesAreIgnored) {
  // Five extra bytes after a complete message are neither an error nor part of the message:
  // encoding the result gives back only kAbcOne.
  auto message =
      std::dynamic_pointer_cast<OSCMessage>(decodePacket(concat({hex(kAbcOne), hex("DE AD BE EF 01")})));
  ASSERT_TRUE(message);
  EXPECT_EQ(toHex(test::encode(*message)), kAbcOne);
}

TEST(Decode, TextEndsAtItsFirstZeroByte) {
  auto message = std::dynamic_pointer_cast<OSCMessage>(
      decodePacket(hex("2F 61 00 00 2C 73 69 00 61 00 62 00 00 00 00 05")));
  ASSERT_TRUE(message);  // "a", padding (holding a stray "b"), then the integer
  EXPECT_EQ(message->arguments(), (std::vector<OSCArgument>{std::string("a"), std::int64_t{5}}));
}

TEST(Decode, WildcardAddressesAreAccepted) {
  auto message =
      std::dynamic_pointer_cast<OSCMessage>(decodePacket(test::encode(OSCMessage("/a/{b,c}/[!0-9]*"))));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->address().string(), "/a/{b,c}/[!0-9]*");
  // A message address may be a pattern, and its regex follows the same conversion as
  // OSCAddressPattern.
  EXPECT_EQ(message->address().regex(), "^/a/(b|c)/[^0-9][^/]*$");
}

TEST(Decode, EmptyBundleKeepsItsTimetag) {
  // A timetag with eight distinct bytes shows that all 64 bits survive in the right order.
  auto bundle = std::dynamic_pointer_cast<OSCBundle>(decodePacket(bundleOf(0xAABBCCDD11223344ULL, {})));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->timetag(), 0xAABBCCDD11223344ULL);
  EXPECT_TRUE(bundle->elements().empty());
}

TEST(Decode, NestedBundleStaysNested) {
  const Bytes inner = bundleOf(5, {hex(kPing)});
  const Bytes outer = bundleOf(1, {hex(kAbcOne), inner});
  auto bundle = std::dynamic_pointer_cast<OSCBundle>(decodePacket(outer));
  ASSERT_TRUE(bundle);
  ASSERT_EQ(bundle->elements().size(), 2u);
  auto nested = std::dynamic_pointer_cast<OSCBundle>(bundle->elements()[1]);
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->timetag(), 5u);
  EXPECT_EQ(nested->description(), "OSCBundle [Timetag<5> Elements<1>]");
  // Encoding the decoded outer bundle must give the exact input bytes, so element sizes, order and
  // nesting are all preserved.
  EXPECT_EQ(test::encode(*bundle), outer);
}

TEST(Decode, NestingAsDeepAsADatagramAllows) {
  Bytes bytes = hex(kPing);
  int depth = 0;
  // Keeps wrapping while one more 20-byte wrapper still fits within 9216 bytes; 9216 / 20 is about
  // 460 levels, hence more than 450.
  while (bytes.size() + 20 <= 9216) {
    bytes = bundleOf(static_cast<Timetag>(depth), {bytes});
    ++depth;
  }
  EXPECT_GT(depth, 450);
  OSCElementPtr element = decodePacket(bytes);
  ASSERT_TRUE(element);
  EXPECT_EQ(test::encode(*element), bytes);
}

TEST(Decode, NestingPastTheLimitGivesNothing) {
  Bytes bytes = hex(kPing);
  // kMaxBundleDepth wrappers are still accepted, and one more is refused by decodePacket and
  // decodeBundle alike.
  for (int i = 0; i < kMaxBundleDepth; ++i) bytes = bundleOf(1, {bytes});
  EXPECT_TRUE(decodePacket(bytes));  // exactly at the limit
  bytes = bundleOf(1, {bytes});
  EXPECT_FALSE(decodePacket(bytes));
  EXPECT_FALSE(decodeBundle(bytes.data(), bytes.size()));
}

// ---- reported failures ----

TEST(DecodeReports, UnknownTagsPrintOneLineEach) {
  struct Case {
    Bytes bytes;
    int lines;
  };
  // Each case gives the number of unknown-tag lines expected. The decode fails as a whole every
  // time, yet ",qq" giving two lines shows the tags are still walked after the first unknown one.
  const std::vector<Case> cases{
      {hex("2F 61 00 00 2C 64 00 00 00 00 00 00 00 00 00 00"), 1},              // ,d
      {hex("2F 61 00 00 2C 71 71 00"), 2},                                      // ,qq
      {hex("2F 61 00 00 2C 69 64 69 00 00 00 00 00 00 00 01 00 00 00 02"), 1},  // known payloads stepped over
      {hex("2F 61 00 00 2C C3 A9 00"), 1},                                      // one two-byte character
      {hex("2F 61 00 00 2C 5B 69 5D 00 00 00 00 00 00 00 01"), 2},              // array brackets
      {hex("2F 61 00 00 2C 69 63 00"), 1},  // payload of "i" missing, the "c" still reports itself
  };
  for (const Case& c : cases) {
    Output o = decodeCapturing(c.bytes);
    EXPECT_FALSE(o.element) << toHex(c.bytes);
    EXPECT_EQ(countLines(o.out, "unknown osc type\n"), c.lines) << toHex(c.bytes);
    // The size check proves that stdout holds nothing but those lines.
    EXPECT_EQ(o.out.size(), c.lines * std::string("unknown osc type\n").size());
    EXPECT_EQ(o.err, "");
  }
}

TEST(DecodeReports, BundleWithAnUnknownTagIsLostButStillReports) {
  const Bytes bad = hex("2F 61 00 00 2C 64 00 00 00 00 00 00 00 00 00 00");
  // An unknown tag, a good message, then another unknown tag: two lines show that decoding goes on
  // through the bundle after the first bad element, even though the whole bundle is then dropped.
  Output o = decodeCapturing(bundleOf(1, {bad, hex(kPing), hex("2F 62 00 00 2C 71 00 00")}));
  EXPECT_FALSE(o.element);
  EXPECT_EQ(countLines(o.out, "unknown osc type\n"), 2);
}

TEST(DecodeReports, ShortPacketsNotStartingWithSlashAreLogged) {
  // These inputs print kInvalidPacketLine once, while the next test's longer ones stay silent, so
  // length takes part in the decision: a single zero byte is logged, nine zero bytes are not.
  for (const Bytes& bytes : {hex("00"), hex("23 62 75 6E 64 6C 65 00"), text("abc"), text("#bundle")}) {
    Output o = decodeCapturing(bytes);
    EXPECT_FALSE(o.element);
    EXPECT_EQ(countLines(o.err, kInvalidPacketLine), 1) << toHex(bytes);
    EXPECT_EQ(o.err.back(), '\n');
    EXPECT_EQ(o.out, "");
  }
}

TEST(DecodeReports, LongPacketsNotStartingWithSlashOrMarkerAreDroppedSilently) {
  // The explicit length 17 keeps the embedded zero bytes, which the const char* constructor would
  // cut at the first one.
  for (const Bytes& bytes : {text("not osc at all"), text(std::string("#bundlX\0\0\0\0\0\0\0\0\0\0", 17)),
                             hex("00 00 00 00 00 00 00 00 00")}) {
    Output o = decodeCapturing(bytes);
    EXPECT_FALSE(o.element);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
  }
}

// ---- malformed input: nothing, and nothing else happens ----

struct MalformedCase {
  // Used as the gtest parameter name, so each entry must be a unique identifier.
  const char* name;
  Bytes bytes;
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

// These inputs fail quietly, with no element and nothing on either stream, unlike the reported
// cases above.
TEST_P(Malformed, GivesNothingSilently) {
  Output o = decodeCapturing(GetParam().bytes);
  EXPECT_FALSE(o.element);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

// Covers each field cut short, invalid or overlong UTF-8 in the address, tags and strings, blob
// and element sizes that are negative, huge or past the end, and bundles too short for their
// header or element.
INSTANTIATE_TEST_SUITE_P(
    Table, Malformed,
    ::testing::Values(
        MalformedCase{"NoZeroByte", text("/ping")},
        MalformedCase{"NoZeroByteLong", text("/abcdefghijklmnopqrstuvwxyz")},
        MalformedCase{"AddressPaddingPastEnd", hex("2F 70 69 6E 67 00")},
        MalformedCase{"TagPaddingPastEnd", hex("2F 61 00 00 2C 69 00")},
        MalformedCase{"EmptyTypeTagString", hex("2F 61 00 00 00 00 00 00 00 00 00 01")},
        MalformedCase{"IntCut", hex("2F 61 00 00 2C 69 00 00 00 00 01")},
        MalformedCase{"FloatMissing", hex("2F 61 00 00 2C 66 00 00")},
        MalformedCase{"TimetagCut", hex("2F 61 00 00 2C 74 00 00 00 00 00 00 00 00 00")},
        MalformedCase{"StringWithoutZero", hex("2F 61 00 00 2C 73 00 00 61 62 63 64")},
        MalformedCase{"StringPaddingCut", hex("2F 61 00 00 2C 73 00 00 61 62 63 64 00")},
        MalformedCase{"StringNotUtf8", hex("2F 61 00 00 2C 73 00 00 C3 28 00 00")},
        MalformedCase{"StringOverlong", hex("2F 61 00 00 2C 73 00 00 C0 AF 00 00")},
        MalformedCase{"StringSurrogate", hex("2F 61 00 00 2C 73 00 00 ED A0 80 00")},
        MalformedCase{"BlobSizeCut", hex("2F 61 00 00 2C 62 00 00 00 00")},
        MalformedCase{"BlobNegativeSize", hex("2F 61 00 00 2C 62 00 00 FF FF FF FF 00 00 00 00")},
        MalformedCase{"BlobHugeSize", hex("2F 61 00 00 2C 62 00 00 80 00 00 00 00 00 00 00")},
        MalformedCase{"BlobDataCut", hex("2F 61 00 00 2C 62 00 00 00 00 00 08 01 02 03 04")},
        MalformedCase{"BlobPaddingCut", hex("2F 61 00 00 2C 62 00 00 00 00 00 05 01 02 03 04 05")},
        MalformedCase{"BlobMaxSize", hex("2F 61 00 00 2C 62 00 00 7F FF FF FF 00 00 00 00")},
        MalformedCase{"AddressNotUtf8", hex("2F FF 00 00 2C 00 00 00")},
        MalformedCase{"AddressInvalidPattern", text(std::string("/a b\0\0\0\0,\0\0\0", 12))},
        MalformedCase{"AddressTripleSlash", text(std::string("/a///b\0\0,\0\0\0", 12))},
        MalformedCase{"TagsNotUtf8", hex("2F 61 00 00 2C FF 00 00")},
        MalformedCase{"TagsTruncatedUtf8", hex("2F 61 00 00 2C 69 E2 82 00 00 00 00 00 00 00 01")},
        MalformedCase{"Bundle9Bytes", hex("23 62 75 6E 64 6C 65 00 00")},
        MalformedCase{"Bundle15Bytes", hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 01")},
        MalformedCase{"ElementSizeCut", hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00")},
        MalformedCase{"ElementSizeNegative", hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 FF FF FF "
                                                 "F4 2F 70 69 6E 67 00 00 00 2C 00 00 00")},
        MalformedCase{"ElementPastEnd", hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 10 2F "
                                            "70 69 6E 67 00 00 00 2C 00 00 00")},
        MalformedCase{"ElementHugeSize", hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 7F FF FF FF 2F "
                                             "70 69 6E 67 00 00 00 2C 00 00 00")},
        MalformedCase{"ElementEmpty", hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 00")},
        MalformedCase{"ElementNotAMessage",
                      hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 04 78 00 00 00")},
        MalformedCase{
            "NestedBundleTooShort",
            hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 08 23 62 75 6E 64 6C 65 00")}),
    [](const auto& info) { return std::string(info.param.name); });

// Direct calls with a null pointer or zero length return nothing; standard error is checked only
// for decodePacket, which prints the invalid-packet line once for a null, empty input.
TEST(DecodeEntryPoints, DirectCallsAndNullInput) {
  const Bytes ping = hex(kPing);
  EXPECT_TRUE(decodeMessage(ping.data(), ping.size()));
  const Bytes bundle = hex(kBundlePing);
  EXPECT_TRUE(decodeBundle(bundle.data(), bundle.size()));
  EXPECT_FALSE(decodeMessage(nullptr, 12));
  EXPECT_FALSE(decodeBundle(nullptr, 32));
  EXPECT_FALSE(decodeMessage(ping.data(), 0));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(decodePacket(nullptr, 0));
  EXPECT_EQ(countLines(testing::internal::GetCapturedStderr(), kInvalidPacketLine), 1);
}

TEST(DecodeEntryPoints, EveryPrefixOfValidPacketsIsHandled) {
  // Cutting a valid packet anywhere must never read past the cut.
  for (const char* packet : {kMixed, kBundlePing}) {
    const Bytes full = hex(packet);
    // Tries every proper prefix, from one byte up to one byte short of the whole packet.
    for (std::size_t n = 1; n < full.size(); ++n) {
      Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      testing::internal::CaptureStderr();
      OSCElementPtr element = decodePacket(cut);
      // Some prefixes print the invalid-packet line; capturing here only keeps that output out of
      // the test log.
      testing::internal::GetCapturedStderr();
      // Only a message cut before the end of its type tag string, or a bundle cut right
      // after its time tag, survives.
      if (element) {
        // Sixteen bytes are the bundle marker and its timetag, so that cut is a valid empty
        // bundle.
        EXPECT_TRUE(element->description() == "OSCMessage [Address</x>]" ||
                    (n == 16 && element->description() == "OSCBundle [Timetag<1> Elements<0>]"))
            << n << " " << element->description();
      }
    }
  }
}

}  // namespace
}  // namespace vantora
