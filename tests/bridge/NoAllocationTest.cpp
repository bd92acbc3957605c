// A successful MIDI send must not allocate: it sits on the path of every note.
// This binary counts the allocations of the calling thread.

#include <gtest/gtest.h>
#include <unistd.h>

#include "AllocationCounter.h"
#include "JackHarness.h"
#include "bridge/JackMidiPort.h"
#include "bridge/MIDIManager.h"

namespace vantora {
namespace {

// Takes the bytes into a fixed buffer, so the port itself allocates nothing.
class FixedBufferPort final : public MidiPort {
 public:
  bool open(const std::string&, const std::string&) override { return true; }
  int send(const std::uint8_t* bytes, std::size_t length) override {
    last_length = length;
    for (std::size_t i = 0; i < length && i < sizeof last; ++i) last[i] = bytes[i];
    ++sends;
    return 0;
  }
  std::uint8_t last[3] = {};
  std::size_t last_length = 0;
  int sends = 0;
};

void sendEveryKind(MIDIManager& midi) {
  midi.sendNoteOn(0, 60, 100);
  midi.sendNoteOff(0, 60, 0);
  midi.sendPolyphonicPressure(1, 60, 20);
  midi.sendControlChange(2, 74, 64);
  midi.sendChannelPressure(3, 90);
  midi.sendPitchBend(4, 8192);
}

TEST(NoAllocationTest, ValidSendsAllocateNothing) {
  auto port = std::make_unique<FixedBufferPort>();
  FixedBufferPort* seen = port.get();
  MIDIManager midi(std::move(port));
  midi.setup();
  std::size_t before = test::tAllocations;
  sendEveryKind(midi);
  EXPECT_EQ(test::tAllocations, before);
  EXPECT_EQ(seen->sends, 6);
  EXPECT_EQ(seen->last_length, 3u);
  EXPECT_EQ(seen->last[0], 0xE4);
}

TEST(NoAllocationTest, ValidSendsOnTheJackSourceAllocateNothing) {
  if (!test::kJackUsableHere) GTEST_SKIP() << "JACK MIDI is not delivered reliably under ThreadSanitizer";
  test::JackServer server;
  ASSERT_TRUE(server.ready()) << "jackd did not start";
  ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  {
    MIDIManager midi(std::make_unique<JackMidiPort>());
    midi.setup();
    ASSERT_TRUE(midi.isReady());
    test::JackMidiReader reader(server.name());
    ASSERT_TRUE(reader.connectFrom(std::string(MIDIManager::kClientName) + ":" + MIDIManager::kSourceName));
    std::size_t before = test::tAllocations;
    sendEveryKind(midi);
    EXPECT_EQ(test::tAllocations, before);
    EXPECT_EQ(reader.waitForEvents(6), (std::vector<std::vector<std::uint8_t>>{{0x90, 0x3C, 0x64},
                                                                               {0x80, 0x3C, 0x00},
                                                                               {0xA1, 0x3C, 0x14},
                                                                               {0xB2, 0x4A, 0x40},
                                                                               {0xD3, 0x5A},
                                                                               {0xE4, 0x00, 0x40}}));
  }
  ::unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace vantora
