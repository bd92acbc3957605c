// Reading a datagram in place must not allocate: it sits on the path of every received message.
// This binary counts the allocations of the calling thread.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "OscTestUtil.h"
#include "osc/OSCDecoder.h"
#include "osc/OSCReader.h"

namespace vantora {
namespace {

// Everything a receiver reads: the address, each argument's value, nested elements.
std::size_t readEverything(const OSCPacketView& packet) {
  std::size_t seen = 0;
  if (const auto* message = std::get_if<OSCMessageView>(&packet)) {
    seen += message->address().size();
    for (const OSCArgumentView& a : *message) {
      switch (a.tag()) {
        case 'i':
          seen += static_cast<std::size_t>(a.int32() != 0);
          break;
        case 'f':
          seen += static_cast<std::size_t>(a.float32() != 0);
          break;
        case 's':
          seen += a.string().size();
          break;
        case 'b':
          seen += a.blob().size();
          break;
        case 't':
          seen += static_cast<std::size_t>(a.timetag());
          break;
        default:
          seen += static_cast<std::size_t>(a.boolean()) + 1;
      }
    }
    return seen;
  }
  for (const OSCPacketView& element : std::get<OSCBundleView>(packet)) seen += readEverything(element);
  return seen;
}

TEST(ReaderNoAllocation, NoteOnMixedAndBundleAreReadWithoutAllocating) {
  const Bytes noteOn =
      test::encode(OSCMessage("/live/midi/note_on", {std::int64_t{0}, std::int64_t{60}, std::int64_t{100}}));
  const Bytes mixed = test::hex(test::kMixed);
  ASSERT_EQ(mixed.size(), 44u);
  OSCBundle bundle(Timetag{1});
  for (int i = 0; i < 16; ++i)
    bundle.add({std::make_shared<OSCMessage>(*std::dynamic_pointer_cast<OSCMessage>(decodePacket(mixed)))});
  const Bytes bundleBytes = test::encode(bundle);

  // The counter sees the decoder's allocations, so a quiet reader is a real result.
  std::size_t before = test::tAllocations;
  ASSERT_TRUE(decodePacket(noteOn));
  EXPECT_GE(test::tAllocations - before, 2u);

  before = test::tAllocations;
  const std::optional<OSCPacketView> note = readPacket(noteOn.data(), noteOn.size());
  ASSERT_TRUE(note);
  const auto& message = std::get<OSCMessageView>(*note);
  const bool isNoteOn = message.address() == "/live/midi/note_on";
  const std::optional<std::array<std::int32_t, 3>> values = message.integers<3>();
  const std::optional<OSCPacketView> mixedView = readPacket(mixed.data(), mixed.size());
  ASSERT_TRUE(mixedView);
  const std::size_t mixedSeen = readEverything(*mixedView);
  const std::optional<OSCPacketView> bundleView = readPacket(bundleBytes.data(), bundleBytes.size());
  ASSERT_TRUE(bundleView);
  const std::size_t bundleSeen = readEverything(*bundleView);
  EXPECT_EQ(test::tAllocations, before);

  EXPECT_TRUE(isNoteOn);
  EXPECT_EQ(values, (std::array<std::int32_t, 3>{0, 60, 100}));
  // "/x" 2, N 1, T 2, "hi" 2, blob 5, 1.0 1, time tag 1, I 1.
  EXPECT_EQ(mixedSeen, 15u);
  EXPECT_EQ(bundleSeen, 16 * mixedSeen);
}

}  // namespace
}  // namespace vantora
