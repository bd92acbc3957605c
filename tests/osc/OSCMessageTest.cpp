/*
 * Tests that check how OSCMessage and OSCBundle build up their contents, how they describe
 * themselves as text, and which bytes they encode to. Description strings show each argument slot
 * in order, so they double as a check on argument order. Encoding tests compare hex text from
 * test::toHex against expected byte strings. They also check that a message or bundle that cannot
 * be encoded reports failure without changing the caller's output buffer. Bundle cases cover
 * nesting, null elements and a bundle that contains itself.
 */
#include <gtest/gtest.h>

#include "OscTestUtil.h"
#include "osc/OSCBundle.h"
#include "osc/OSCMessage.h"

namespace vantora {
namespace {

using test::hex;
using test::toHex;

using test::kAbcOne;
using test::kBundlePing;
using test::kMixed;
using test::kPing;

// Builds one message with one argument of each kind, in a fixed order. The description test and
// the encoding table both use it, so the two stay tied to the same arguments.
OSCMessage mixedMessage() {
  return OSCMessage("/x", {std::nullopt, true, std::string("hi"), Blob{Bytes{1, 2, 3, 4, 5}}, 1.0f,
                           OSCTimetag{1}, Impulse{}});
}

TEST(OSCMessageModel, AddressAloneHasNoArguments) {
  OSCMessage message("/a/b");
  EXPECT_TRUE(message.arguments().empty());
  // With no arguments, the description ends right after the address.
  EXPECT_EQ(message.description(), "OSCMessage [Address</a/b>]");
}

TEST(OSCMessageModel, DescriptionListsEverySlot) {
  OSCMessage message("/a/b", {std::int64_t{1}, std::nullopt, std::string("x"), true});
  EXPECT_EQ(message.description(), "OSCMessage [Address</a/b> Int<1> <null> String<x> <true>]");
  EXPECT_EQ(
      mixedMessage().description(),
      "OSCMessage [Address</x> <null> <true> String<hi> Blob<5 bytes> Float<1.0> Timetag<1> <impulse>]");
}

TEST(OSCMessageModel, AddAppendsInOrder) {
  OSCMessage message("/a", std::vector<OSCArgument>{std::int64_t{1}});
  // With no arguments, add appends a single nil slot rather than doing nothing.
  message.add();
  EXPECT_EQ(message.arguments().size(), 2u);
  EXPECT_FALSE(message.arguments()[1].has_value());
  message.add({std::string("s"), false});
  // A double is stored and described as a Float, like a float.
  message.add(std::vector<OSCArgument>{0.5});
  message.add(std::vector<OSCArgument>{});  // empty list changes nothing
  EXPECT_EQ(message.description(), "OSCMessage [Address</a> Int<1> <null> String<s> <false> Float<0.5>]");
}

TEST(OSCMessageModel, FieldsCanBeReplaced) {
  OSCMessage message("/a", {std::int64_t{1}});
  message.setAddress(OSCAddressPattern("/b/c"));
  message.setArguments({Impulse{}});
  EXPECT_EQ(message.description(), "OSCMessage [Address</b/c> <impulse>]");
  // arguments() hands back a reference that can be changed, so clearing it empties the message
  // itself.
  message.arguments().clear();
  EXPECT_EQ(message.description(), "OSCMessage [Address</b/c>]");
}

// One row of the encoding table: a readable name, used as the test name, plus the message and its
// expected bytes as spaced hex.
struct EncodeCase {
  const char* name;
  OSCMessage message;
  const char* bytes;
};

class MessageEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(MessageEncoding, Bytes) {
  // data() gives no value when the message cannot be encoded, so its presence is asserted before
  // the bytes are compared.
  std::optional<Bytes> data = GetParam().message.data();
  ASSERT_TRUE(data);
  EXPECT_EQ(toHex(*data), GetParam().bytes);
}

// The last argument turns each case name into the gtest parameter name, so a failure names its
// row.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageEncoding,
    ::testing::Values(
        EncodeCase{"Ping", OSCMessage("/ping"), kPing},
        EncodeCase{"AbcOne", OSCMessage("/abc", {std::int64_t{1}}), kAbcOne},
        EncodeCase{"Mixed", mixedMessage(), kMixed},
        EncodeCase{"OnlyNil", OSCMessage("/n", {std::nullopt}), "2F 6E 00 00 2C 4E 00 00"},
        EncodeCase{"DoubleAsFloat", OSCMessage("/d", {0.5}), "2F 64 00 00 2C 66 00 00 3F 00 00 00"},
        EncodeCase{"FourByteAddress", OSCMessage("/abc", {}), "2F 61 62 63 00 00 00 00 2C 00 00 00"},
        EncodeCase{"ThreeTags", OSCMessage("/a", {true, false, Impulse{}}),
                   "2F 61 00 00 2C 54 46 49 00 00 00 00"},
        EncodeCase{
            "NoteOn",
            OSCMessage("/live/midi/note_on", {std::int64_t{0}, std::int64_t{60}, std::int64_t{100}}),
            "2F 6C 69 76 65 2F 6D 69 64 69 2F 6E 6F 74 65 5F 6F 6E 00 00 2C 69 69 69 00 00 00 00 00 00 00 00 "
            "00 00 00 3C 00 00 00 64"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both values lie one past the int32 range, one at each end.
TEST(MessageEncoding, IntegerOutsideInt32MakesTheMessageUnencodable) {
  for (std::int64_t bad : {std::int64_t{2147483648LL}, std::int64_t{-2147483649LL}}) {
    OSCMessage message("/a", {std::int64_t{1}, bad});
    EXPECT_FALSE(message.data());
    // The buffer is prefilled to show that a failed append writes nothing, not even the address,
    // so encoding must be checked before any byte is added.
    Bytes out{9, 9};
    EXPECT_FALSE(message.appendData(out));
    EXPECT_EQ(out, (Bytes{9, 9}));  // untouched
  }
}

TEST(MessageEncoding, AppendDataAddsToExistingBytes) {
  Bytes out{1, 2, 3};
  ASSERT_TRUE(OSCMessage("/ping").appendData(out));
  EXPECT_EQ(toHex(out), std::string("01 02 03 ") + kPing);
}

TEST(OSCBundleModel, ConstructionAndDescription) {
  auto a = std::make_shared<OSCMessage>("/a");
  auto b = std::make_shared<OSCMessage>("/b");
  OSCBundle fromElements(std::vector<OSCElementPtr>{a, b});
  // A bundle built from elements alone gets the timetag 1.
  EXPECT_EQ(fromElements.timetag(), 1u);
  EXPECT_EQ(fromElements.description(), "OSCBundle [Timetag<1> Elements<2>]");

  OSCBundle fromTimetag(Timetag{42});
  EXPECT_TRUE(fromTimetag.elements().empty());
  EXPECT_EQ(fromTimetag.description(), "OSCBundle [Timetag<42> Elements<0>]");

  OSCBundle both(7, {a});
  // add appends after what is already there, and the same pointer may appear more than once.
  both.add({b, a});
  both.add(std::vector<OSCElementPtr>{b});
  ASSERT_EQ(both.elements().size(), 4u);
  EXPECT_EQ(both.elements()[0], a);
  EXPECT_EQ(both.elements()[1], b);
  EXPECT_EQ(both.elements()[2], a);  // the same object may sit in a bundle twice
  EXPECT_EQ(both.elements()[3], b);
  both.setTimetag(9);
  both.setElements({});
  EXPECT_EQ(both.description(), "OSCBundle [Timetag<9> Elements<0>]");
}

TEST(BundleEncoding, WorkedExampleAndEmptyBundle) {
  OSCBundle bundle(std::vector<OSCElementPtr>{std::make_shared<OSCMessage>("/ping")});
  EXPECT_EQ(toHex(test::encode(bundle)), kBundlePing);
  // The timetag is written big-endian straight after the marker, and an empty bundle has nothing
  // after it.
  EXPECT_EQ(toHex(test::encode(OSCBundle(Timetag{0x0102030405060708ULL}))),
            "23 62 75 6E 64 6C 65 00 01 02 03 04 05 06 07 08");
}

TEST(BundleEncoding, NestedBundlesAreWrittenRecursively) {
  auto inner = std::make_shared<OSCBundle>(Timetag{2},
                                           std::vector<OSCElementPtr>{std::make_shared<OSCMessage>("/ping")});
  OSCBundle outer(Timetag{1},
                  {inner, std::make_shared<OSCMessage>("/abc", std::vector<OSCArgument>{std::int64_t{1}})});
  const std::string innerHex = toHex(test::encode(*inner));
  // The size field before the inner bundle reads 32: 8 for the marker, 8 for the timetag, 4 for
  // the ping's size field and 12 for the ping itself. The 16 before the second element is /abc
  // padded to 8 bytes, plus 4 for its tags and 4 for the integer.
  EXPECT_EQ(toHex(test::encode(outer)),
            std::string("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 20 ") + innerHex +
                " 00 00 00 10 " + kAbcOne);
}

TEST(BundleEncoding, UnencodableElementMakesTheBundleUnencodable) {
  // Shifting 1 left by 33 gives a value beyond int32, so this element cannot be encoded.
  auto bad = std::make_shared<OSCMessage>("/a", std::vector<OSCArgument>{std::int64_t{1} << 33});
  OSCBundle bundle(std::vector<OSCElementPtr>{std::make_shared<OSCMessage>("/ok"), bad});
  EXPECT_FALSE(bundle.data());
  Bytes out{7};
  EXPECT_FALSE(bundle.appendData(out));
  EXPECT_EQ(out, Bytes{7});
  // A null element pointer also makes encoding fail instead of being skipped.
  OSCBundle withNull(std::vector<OSCElementPtr>{nullptr});
  EXPECT_FALSE(withNull.data());
}

TEST(BundleEncoding, SelfContainingBundleFailsInsteadOfRecursingForever) {
  // The bundle holds a shared pointer to itself, so encoding would descend into it forever without
  // a check for cycles.
  auto bundle = std::make_shared<OSCBundle>(Timetag{1});
  bundle->add({bundle});
  EXPECT_FALSE(bundle->data());
  bundle->elements().clear();  // break the cycle so the test does not leak
  EXPECT_TRUE(bundle->data());
}

}  // namespace
}  // namespace vantora
