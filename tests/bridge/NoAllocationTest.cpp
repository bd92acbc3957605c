// A successful MIDI send must not allocate: it sits on the path of every note. Neither may the
// whole road of a datagram, from the socket read to the MIDI send or to the relayed datagram.
// This binary counts the allocations of the calling thread.

#include <gtest/gtest.h>
#include <unistd.h>

#include "AllocationCounter.h"
#include "BridgeTestSupport.h"
#include "JackHarness.h"
#include "bridge/BridgeRuntime.h"
#include "bridge/JackMidiPort.h"
#include "bridge/MIDIManager.h"
#include "bridge/OSCHandler.h"
#include "osc/OSCMessage.h"
#include "services/IPManager.h"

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

Bytes encoded(const char* address, std::vector<OSCArgument> arguments) {
  return OSCMessage(OSCAddressPattern(address), std::move(arguments)).data().value_or(Bytes{});
}

// The running bridge on real loopback sockets, read by the servers on the poll loop as the
// program's loop reads them; only the MIDI port is a fixed buffer.
class RoadTest : public ::testing::Test {
 protected:
  RoadTest() {
    IPManager::cachedAddress = "127.0.0.1";
    config_.controllerServerPort = test::freeUdpPort();
    config_.controllerClientPort = controller_.port();
    config_.localServerPort = test::freeUdpPort();
    config_.localClientPort = localPeer_.port();
    auto port = std::make_unique<FixedBufferPort>();
    midi_ = port.get();
    bridge_ = std::make_unique<BridgeRuntime>(queue_, config_, std::move(port));
    bridge_->start(nullptr);
  }
  ~RoadTest() override {
    bridge_.reset();
    IPManager::cachedAddress.reset();
  }

  // The allocations made while the queue takes the waiting datagram off its socket and handles it.
  std::size_t allocationsToHandle(const test::UdpPeer& from, std::int64_t toPort, const Bytes& datagram) {
    from.sendTo(toPort, datagram);  // on loopback it waits in the socket once sendto returns
    const std::size_t before = test::tAllocations;
    queue_.runPending();
    return test::tAllocations - before;
  }

  test::ManualMainQueue queue_;
  test::UdpPeer controller_;
  test::UdpPeer localPeer_;
  BridgeConfig config_;
  FixedBufferPort* midi_ = nullptr;
  std::unique_ptr<BridgeRuntime> bridge_;
};

TEST_F(RoadTest, ANoteOnFromTheSocketToTheMidiSendAllocatesNothing) {
  const Bytes noteOn = encoded("/live/midi/note_on", {OSCValue(std::int64_t{0}), OSCValue(std::int64_t{60}),
                                                      OSCValue(std::int64_t{100})});
  // The first datagram sizes the buffers the server keeps.
  allocationsToHandle(controller_, config_.controllerServerPort, noteOn);
  ASSERT_EQ(midi_->sends, 1);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(allocationsToHandle(controller_, config_.controllerServerPort, noteOn), 0u);
  EXPECT_EQ(midi_->sends, 4);
  EXPECT_EQ(Bytes(midi_->last, midi_->last + 3), (Bytes{0x90, 0x3C, 0x64}));
}

TEST_F(RoadTest, RelayedMessagesFromTheSocketToTheSendAllocateNothing) {
  // Connected first: the return path needs the controller's client.
  controller_.sendTo(config_.controllerServerPort,
                     encoded("/travonel/init/network", {OSCValue(std::string("127.0.0.1"))}));
  ASSERT_TRUE(test::receiveWhilePumping(queue_, controller_));

  const Bytes forPeer = encoded("/live/tempo", {OSCValue(120.5f), OSCValue(std::string("verse"))});
  const Bytes forController = encoded("/track/1/volume", {OSCValue(0.5f)});
  allocationsToHandle(controller_, config_.controllerServerPort, forPeer);
  allocationsToHandle(localPeer_, config_.localServerPort, forController);
  ASSERT_EQ(localPeer_.tryReceive(), forPeer);
  ASSERT_EQ(controller_.tryReceive(), forController);

  EXPECT_EQ(allocationsToHandle(controller_, config_.controllerServerPort, forPeer), 0u);
  EXPECT_EQ(localPeer_.tryReceive(), forPeer);
  EXPECT_EQ(allocationsToHandle(localPeer_, config_.localServerPort, forController), 0u);
  EXPECT_EQ(controller_.tryReceive(), forController);
  EXPECT_EQ(midi_->sends, 0);
}

}  // namespace
}  // namespace vantora
