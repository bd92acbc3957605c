/*
 * Tests that compare two routes for incoming OSC bytes. readPacket checks a packet in place and
 * hands back views into the caller's buffer, while decodePacket builds owning OSCMessage and
 * OSCBundle objects. A table of packets runs through both. The two must agree on whether the
 * packet is accepted, on every line printed to standard output and standard error, and on the
 * values and nesting they find. Decoding from a checked view must then give the same element
 * again, silently. Further tests cover the view accessors, null input and a seeded random
 * comparison of the one-pass address read against the text check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "OscTestUtil.h"
#include "diagnostics/Diagnostics.h"
#include "osc/OSCDecoder.h"
#include "osc/OSCReader.h"

namespace vantora {
namespace {

using namespace test;

// What a packet gave, and every line printed on the way.
struct Seen {
  // Whether the read returned something, plus everything it printed to each stream.
  bool accepted = false;
  std::string out;
  std::string err;
};

// Wraps exactly one call of read. Diagnostics::reset runs first and both streams are captured
// around the call, so the printed text belongs to this read alone.
template <typename Read>
Seen capture(Read read) {
  Diagnostics::reset();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Seen seen;
  seen.accepted = read();
  seen.out = testing::internal::GetCapturedStdout();
  seen.err = testing::internal::GetCapturedStderr();
  return seen;
}

// The arguments as the in-place accessors give them, in the decoder's terms.
std::vector<OSCArgument> argumentsOf(const OSCMessageView& message) {
  std::vector<OSCArgument> out;
  for (const OSCArgumentView& a : message) {
    switch (a.tag()) {
      case 'i':
        out.emplace_back(std::int64_t{a.int32()});
        break;
      case 'f':
        out.emplace_back(a.float32());
        break;
      case 's':
        out.emplace_back(std::string(a.string()));
        break;
      case 'b':
        out.emplace_back(Blob{Bytes(a.blob().begin(), a.blob().end())});
        break;
      case 't':
        out.emplace_back(OSCTimetag{a.timetag()});
        break;
      case 'T':
      case 'F':
        // Both tags become a bool, and the tag tells which value it holds.
        out.emplace_back(a.boolean());
        break;
      case 'I':
        out.emplace_back(Impulse{});
        break;
      case 'N':
        out.emplace_back(std::nullopt);
        break;
      default:
        // The reader accepts a message only when all of its tags are known, so reaching this case
        // means the view and the check disagree.
        ADD_FAILURE() << "a checked message gave the tag " << a.tag();
    }
  }
  return out;
}

// The view and the decoded element hold the same things, nested bundles included.
void expectSame(const OSCPacketView& view, const OSCElement& element) {
  if (const auto* message = std::get_if<OSCMessageView>(&view)) {
    const auto* decoded = dynamic_cast<const OSCMessage*>(&element);
    ASSERT_NE(decoded, nullptr) << "the reader saw a message, the decoder something else";
    EXPECT_EQ(message->address(), decoded->address().string());
    EXPECT_EQ(argumentsOf(*message), decoded->arguments());
    EXPECT_EQ(message->argumentCount(), decoded->arguments().size());
    return;
  }
  const auto& bundle = std::get<OSCBundleView>(view);
  const auto* decoded = dynamic_cast<const OSCBundle*>(&element);
  ASSERT_NE(decoded, nullptr) << "the reader saw a bundle, the decoder something else";
  EXPECT_EQ(bundle.timetag(), decoded->timetag());
  std::size_t i = 0;
  for (const OSCPacketView& inner : bundle) {
    // Checked before indexing so that a view with more elements fails here instead of reading past
    // the decoded list. The count check after the loop catches the opposite case.
    ASSERT_LT(i, decoded->elements().size());
    expectSame(inner, *decoded->elements()[i++]);
  }
  EXPECT_EQ(i, decoded->elements().size());
}

// Encodes a model message into wire bytes, so table rows can be written as OSCMessage values
// instead of hex.
Bytes message(const OSCMessage& m) { return test::encode(m); }

const std::string kUnknown = "unknown osc type\n";
// The backslash and zero are literal characters of the printed text, not a zero byte.
const std::string kInvalidPacket = "Invalid OSCPacket: data must begin with #bundle\\0 or /";

// One row of the packet table. accepted is the outcome both routes must give. unknownLines counts
// how many times the unknown-type line must appear on standard output. invalidLine says whether
// the invalid-packet text must appear on standard error.
struct PacketCase {
  const char* name;
  Bytes bytes;
  bool accepted;
  int unknownLines;  // "unknown osc type" lines on standard output
  bool invalidLine;  // the invalid-packet line on standard error
};

// gtest calls this to print a parameter, so a failing row shows its name and bytes instead of a
// raw memory dump.
void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name << ": " << toHex(c.bytes); }

std::vector<PacketCase> packetCases() {
  // A message whose single tag is not one the reader knows, followed by padding. It is used on its
  // own and inside a bundle.
  const Bytes unknownD = hex("2F 61 00 00 2C 64 00 00 00 00 00 00 00 00 00 00");
  // Rows fall into three groups: packets both routes accept, packets refused with printed lines,
  // and packets refused without printing anything.
  return {
      {"Ping", hex(test::kPing), true, 0, false},
      {"OneInteger", hex(test::kAbcOne), true, 0, false},
      {"Mixed44", hex(test::kMixed), true, 0, false},
      {"BundlePing", hex(test::kBundlePing), true, 0, false},
      {"NoteOn",
       message(OSCMessage("/live/midi/note_on", {std::int64_t{0}, std::int64_t{60}, std::int64_t{100}})),
       true, 0, false},
      {"LongAddress", message(OSCMessage("/a/very/long/address/that/spans/several/chunks/x", {1.5f})), true,
       0, false},
      {"AddressAtChunkEdge", message(OSCMessage("/abcdefghijklmn", {std::int64_t{-1}})), true, 0, false},
      {"DoubleSlashAcrossChunks", message(OSCMessage("/abcdefghijklmn//x")), true, 0, false},
      {"WildcardAddress", message(OSCMessage("/a/{b,c}/[!0-9]*")), true, 0, false},
      {"Utf8Address", message(OSCMessage("/caf\xC3\xA9/b/\xE2\x82\xAC", {std::string("\xC3\xA9")})), true, 0,
       false},
      {"NoTypeTagString", hex("2F 70 69 6E 67 00 00 00"), true, 0, false},
      {"FirstTagByteNotComma", hex("2F 61 00 00 78 69 00 00 00 00 00 07"), true, 0, false},
      {"TrailingBytes", concat({hex(test::kAbcOne), hex("DE AD BE EF 01")}), true, 0, false},
      {"TextEndsAtFirstZero", hex("2F 61 00 00 2C 73 69 00 61 00 62 00 00 00 00 05"), true, 0, false},
      {"EmptyBlobAndText", message(OSCMessage("/e", {std::string(), Blob{}})), true, 0, false},
      {"NestedBundle", bundleOf(1, {hex(test::kAbcOne), bundleOf(5, {hex(test::kPing)})}), true, 0, false},
      {"EmptyBundle", bundleOf(9, {}), true, 0, false},
      // Refused with lines.
      {"UnknownTag", unknownD, false, 1, false},
      {"TwoUnknownTags", hex("2F 61 00 00 2C 71 71 00"), false, 2, false},
      {"UnknownWideTag", hex("2F 61 00 00 2C C3 A9 00"), false, 1, false},
      {"UnknownAfterMissingPayload", hex("2F 61 00 00 2C 69 63 00"), false, 1, false},
      {"BundleLostButEveryElementReports",
       bundleOf(1, {unknownD, hex(test::kPing), hex("2F 62 00 00 2C 71 00 00")}), false, 2, false},
      {"ShortNotSlash", text("abc"), false, 0, true},
      {"MarkerAlone", hex("23 62 75 6E 64 6C 65 00"), false, 0, true},
      {"Empty", Bytes{}, false, 0, true},
      // Refused silently.
      {"LongNotSlashNorMarker", text("not osc at all"), false, 0, false},
      {"NoZeroByte", text("/abcdefghijklmnopqrstuvwxyz"), false, 0, false},
      {"AddressPaddingPastEnd", hex("2F 70 69 6E 67 00"), false, 0, false},
      {"TagPaddingPastEnd", hex("2F 61 00 00 2C 69 00"), false, 0, false},
      {"EmptyTypeTagString", hex("2F 61 00 00 00 00 00 00 00 00 00 01"), false, 0, false},
      {"IntegerCut", hex("2F 61 00 00 2C 69 00 00 00 00 01"), false, 0, false},
      {"TimetagCut", hex("2F 61 00 00 2C 74 00 00 00 00 00 00 00 00 00"), false, 0, false},
      {"TextWithoutZero", hex("2F 61 00 00 2C 73 00 00 61 62 63 64"), false, 0, false},
      {"TextNotUtf8", hex("2F 61 00 00 2C 73 00 00 C3 28 00 00"), false, 0, false},
      {"BlobNegativeSize", hex("2F 61 00 00 2C 62 00 00 FF FF FF FF 00 00 00 00"), false, 0, false},
      {"BlobPaddingCut", hex("2F 61 00 00 2C 62 00 00 00 00 00 05 01 02 03 04 05"), false, 0, false},
      {"AddressNotUtf8", hex("2F FF 00 00 2C 00 00 00"), false, 0, false},
      {"AddressWithSpace", text(std::string("/a b\0\0\0\0,\0\0\0", 12)), false, 0, false},
      {"TripleSlashInSecondChunk", text(std::string("/abcdefghijklm///x\0\0,\0\0\0", 24)), false, 0, false},
      {"TripleSlashAcrossChunks", text(std::string("/abcdefghijklm///\0\0\0,\0\0\0", 24)), false, 0, false},
      {"LongAddressWithBracketLeftOpen", text(std::string("/abcdefghijklmnop[q\0,\0\0\0", 24)), false, 0,
       false},
      {"TagsTruncatedUtf8", hex("2F 61 00 00 2C 69 E2 82 00 00 00 00 00 00 00 01"), false, 0, false},
      {"BundleTooShort", hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 01"), false, 0, false},
      {"ElementPastEnd",
       hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 10 2F 70 69 6E 67 00 00 00 2C 00 00 00"),
       false, 0, false},
      {"ElementEmpty", hex("23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 00"), false, 0, false},
  };
}

class ReaderAndDecoder : public ::testing::TestWithParam<PacketCase> {};

TEST_P(ReaderAndDecoder, AgreeOnOutcomeLinesAndValues) {
  const PacketCase& c = GetParam();
  std::optional<OSCPacketView> view;
  // The view is assigned inside the lambda so that it outlives the capture and can be compared
  // afterwards.
  const Seen read = capture([&] { return (view = readPacket(c.bytes.data(), c.bytes.size())).has_value(); });
  OSCElementPtr element;
  const Seen decoded = capture([&] { return (element = decodePacket(c.bytes)) != nullptr; });

  EXPECT_EQ(read.accepted, c.accepted);
  EXPECT_EQ(decoded.accepted, c.accepted);
  std::string unknownLines;
  for (int i = 0; i < c.unknownLines; ++i) unknownLines += kUnknown;
  EXPECT_EQ(read.out, unknownLines);
  EXPECT_EQ(decoded.out, unknownLines);
  // The reader's standard error must hold the invalid-packet text exactly when the row says so,
  // and must be empty in every other row.
  EXPECT_EQ(read.err.find(kInvalidPacket) != std::string::npos, c.invalidLine) << read.err;
  if (!c.invalidLine) {
    EXPECT_EQ(read.err, "");
  }
  // The decoder's standard error is only compared for being empty or not, not word for word.
  EXPECT_EQ(decoded.err.empty(), read.err.empty());
  // Values are compared only when both routes accepted. Disagreement on acceptance has already
  // failed above.
  if (view && element) {
    expectSame(*view, *element);
    // Building from the checked view gives the same element, without a line.
    const Seen again = capture([&] { return decodePacket(*view) != nullptr; });
    EXPECT_EQ(again.out + again.err, "");
    // Equality of encodings stands in for equality of the two elements. It holds because both were
    // accepted from the same bytes.
    EXPECT_EQ(test::encode(*decodePacket(*view)), test::encode(*element));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderAndDecoder, ::testing::ValuesIn(packetCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, MixedMessageInPlace) {
  const Bytes bytes = hex(test::kMixed);
  const std::optional<OSCMessageView> m = readMessage(bytes.data(), bytes.size());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->address(), "/x");
  // typeTags() leaves out the leading comma.
  EXPECT_EQ(m->typeTags(), "NTsbftI");
  std::vector<OSCArgumentView> args(m->begin(), m->end());
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0].tag(), 'N');
  EXPECT_EQ(args[1].tag(), 'T');
  EXPECT_TRUE(args[1].boolean());
  EXPECT_EQ(args[2].string(), "hi");
  // Offset 16 is the address /x padded to 4 bytes, plus the comma and seven tags with their zero
  // (9 bytes) padded to 12. The string view must point into the input there.
  EXPECT_EQ(args[2].string().data(), reinterpret_cast<const char*>(bytes.data() + 16));  // a view, not a copy
  EXPECT_EQ(Bytes(args[3].blob().begin(), args[3].blob().end()), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(args[4].float32(), 1.0f);
  EXPECT_EQ(args[5].timetag(), 1u);
  EXPECT_EQ(args[6].tag(), 'I');
  EXPECT_EQ(m->bytes().data(), bytes.data());
  EXPECT_EQ(m->bytes().size(), bytes.size());
}

TEST(Reader, BytesAreThoseThatCame) {
  // Trailing bytes and a first tag byte other than "," stay in what a relay would send.
  const Bytes bytes = concat({hex("2F 61 00 00 78 69 00 00 00 00 00 07"), hex("DE AD")});
  // This overload takes the Bytes directly, while the others use pointer and size.
  const std::optional<OSCPacketView> packet = readPacket(bytes);
  ASSERT_TRUE(packet);
  const auto& m = std::get<OSCMessageView>(*packet);
  // bytes() covers the whole input, including the trailing bytes and the odd first tag byte.
  EXPECT_EQ(Bytes(m.bytes().begin(), m.bytes().end()), bytes);

  const Bytes nested = bundleOf(2, {hex(test::kAbcOne), bundleOf(3, {hex(test::kPing)})});
  const std::optional<OSCBundleView> bundle = readBundle(nested.data(), nested.size());
  ASSERT_TRUE(bundle);
  std::vector<Bytes> elements;
  for (const OSCPacketView& e : *bundle)
    std::visit([&](const auto& v) { elements.emplace_back(v.bytes().begin(), v.bytes().end()); }, e);
  EXPECT_EQ(elements, (std::vector<Bytes>{hex(test::kAbcOne), bundleOf(3, {hex(test::kPing)})}));
}

// integers<N>() gives the first N arguments as int32 only when all of them are integers. Later
// arguments of any kind are ignored, and fewer than N integers, or a non-integer among the first
// N, gives nothing.
TEST(Reader, LeadingIntegersInPlace) {
  struct Case {
    OSCMessage message;
    std::optional<std::array<std::int32_t, 3>> three;
    std::optional<std::array<std::int32_t, 2>> two;
  };
  using I = std::int64_t;
  const std::vector<Case> cases{
      {OSCMessage("/n", {I{0}, I{60}, I{100}}), std::array<std::int32_t, 3>{0, 60, 100},
       std::array<std::int32_t, 2>{0, 60}},
      {OSCMessage("/n", {I{-1}, I{-2147483648LL}, I{2147483647}, std::string("more")}),
       std::array<std::int32_t, 3>{-1, -2147483647 - 1, 2147483647},
       std::array<std::int32_t, 2>{-1, -2147483647 - 1}},
      {OSCMessage("/n", {I{3}, I{4}}), std::nullopt, std::array<std::int32_t, 2>{3, 4}},
      {OSCMessage("/n", {I{3}, 4.0f, I{5}}), std::nullopt, std::nullopt},
      {OSCMessage("/n", {I{3}, I{4}, std::nullopt}), std::nullopt, std::array<std::int32_t, 2>{3, 4}},
      {OSCMessage("/n", {std::string("x"), I{4}, I{5}}), std::nullopt, std::nullopt},
      {OSCMessage("/n"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Bytes bytes = message(c.message);
    const std::optional<OSCMessageView> m = readMessage(bytes.data(), bytes.size());
    ASSERT_TRUE(m) << c.message.description();
    EXPECT_EQ(m->integers<3>(), c.three) << c.message.description();
    EXPECT_EQ(m->integers<2>(), c.two) << c.message.description();
  }
  const Bytes noTags = hex("2F 70 69 6E 67 00 00 00");
  // The no-tag message is accepted by the table above, so dereferencing is expected to work, and a
  // message without tags has no integers.
  EXPECT_FALSE(readMessage(noTags.data(), noTags.size())->integers<2>());
}

TEST(Reader, NullBytes) {
  // A null pointer is refused even when a nonzero size comes with it.
  EXPECT_FALSE(readMessage(nullptr, 12));
  EXPECT_FALSE(readBundle(nullptr, 32));
  // Only readPacket prints the invalid-packet line. The two narrower readers are checked here only
  // for refusing.
  const Seen seen = capture([] { return readPacket(nullptr, 0).has_value(); });
  EXPECT_FALSE(seen.accepted);
  EXPECT_NE(seen.err.find(kInvalidPacket), std::string::npos);
}

// The one-pass address read against the text-by-text check, on addresses of every length around
// the sixteen-byte chunks, with every kind of character in every place.
TEST(Reader, WireAddressAgreesWithTheTextCheck) {
  const std::vector<std::string> pieces{
      "/",  "//",   "a",        "Z9",           "[",    "]", "{", "}", ",", "?", "*", "!", " ",
      "\t", "\x7F", "\xC3\xA9", "\xE2\x80\x83", "\xFF", "-", "~"};
  // A fixed seed makes every run try the same addresses, so a failure can be reproduced.
  std::mt19937 random(19);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    // One address in eight lacks the leading slash.
    std::string address = random() % 8 ? "/" : "";
    const std::size_t length = random() % 48;
    while (address.size() < length) address += pieces[random() % (random() % 3 ? 4 : pieces.size())];
    Bytes bytes = text(address);
    bytes.resize(bytes.size() + 1 + random() % 24, 0);  // the zero, then padding or more of a message
    for (std::size_t i = address.size() + 1; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(random());
    const std::optional<ValidatedAddress> fast =
        OSCAddressPattern::readWireAddress(bytes.data(), bytes.size());
    const std::optional<ValidatedAddress> slow = OSCAddressPattern::validateWireAddress(address);
    ASSERT_EQ(fast.has_value(), slow.has_value()) << toHex(text(address));
    if (fast) {
      EXPECT_EQ(fast->text(), address);
      // The fast read gives a view into the buffer rather than a copy.
      EXPECT_EQ(fast->text().data(), reinterpret_cast<const char*>(bytes.data()));
    }
    ++(fast ? accepted : refused);
  }
  EXPECT_GT(accepted, 2000);  // both outcomes are well covered
  EXPECT_GT(refused, 2000);
  // The 33 bytes hold no zero at all, so no terminator is found.
  const Bytes noZero = text("/abcdefghijklmnopqrstuvwxyz012345");
  EXPECT_FALSE(OSCAddressPattern::readWireAddress(noZero.data(), noZero.size()));
  EXPECT_FALSE(OSCAddressPattern::readWireAddress(noZero.data(), 0));
}

}  // namespace
}  // namespace vantora
