// The JACK port with no server, on a real server, and on one that stops and starts again:
// the loss is noticed, sends say there is no source, and the source comes back with its connection.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "JackHarness.h"
#include "ScopedDiagnostics.h"
#include "bridge/JackMidiPort.h"
#include "bridge/MIDIManager.h"

namespace vantora {
namespace {

// Calls watch() every 50 ms until it reports want; false after a few seconds.
bool watchUntil(JackMidiPort& port, MidiServiceChange want) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (port.watch() == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(JackMidiPortTest, ComesBackWithItsConnectionAfterTheServerRestarts) {
  if (!test::kJackUsableHere) GTEST_SKIP() << "JACK MIDI is not delivered reliably under ThreadSanitizer";
  const std::string source = std::string(MIDIManager::kClientName) + ":" + MIDIManager::kSourceName;
  auto server = std::make_unique<test::JackServer>();
  ASSERT_TRUE(server->ready()) << "jackd did not start";
  const std::string name = server->name();
  ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  {
    JackMidiPort port;
    ASSERT_TRUE(port.open(MIDIManager::kClientName, MIDIManager::kSourceName));
    EXPECT_EQ(port.backendName(), "JACK");
    const std::uint8_t first[] = {0x90, 60, 100};
    {
      auto reader = std::make_unique<test::JackMidiReader>(name);
      ASSERT_TRUE(reader->connectFrom(source));
      EXPECT_EQ(port.watch(), MidiServiceChange::None);
      EXPECT_EQ(port.rememberedConnections(), std::vector<std::string>{"vantora-reader:in"});
      ASSERT_EQ(port.send(first, sizeof first), 0);
      EXPECT_EQ(reader->waitForEvents(1), (std::vector<std::vector<std::uint8_t>>{{0x90, 60, 100}}));
      // libjack cannot close a second client of the same process once the server died under
      // it; the reader leaves first, unseen by the port (no watch in between).
    }
    {
      server.reset();  // the server stops under the port
      ASSERT_TRUE(watchUntil(port, MidiServiceChange::Lost));
      EXPECT_EQ(port.send(first, sizeof first), kMidiStatusNoSource);
      EXPECT_EQ(port.watch(), MidiServiceChange::None);  // no server yet: still lost, told once
    }

    server = std::make_unique<test::JackServer>();
    ASSERT_TRUE(server->ready()) << "jackd did not start again";
    ASSERT_EQ(server->name(), name);
    test::JackMidiReader reader(name);  // the same reader, back, not connecting by itself
    ASSERT_TRUE(watchUntil(port, MidiServiceChange::Restored));
    ASSERT_TRUE(reader.waitUntilConnected([&] { port.watch(); })) << "the connection was not made again";
    const std::uint8_t second[] = {0x90, 62, 90};
    ASSERT_EQ(port.send(second, sizeof second), 0);
    EXPECT_EQ(reader.waitForEvents(1), (std::vector<std::vector<std::uint8_t>>{{0x90, 62, 90}}));
  }
  ::unsetenv("JACK_DEFAULT_SERVER");
}

// Pointing JACK at a server that does not exist makes the setup fail the way it does on a
// machine with no MIDI service.
class JackMidiPortWithoutServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = "vantora-no-server-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::unsetenv("JACK_NO_START_SERVER");
  }
  // The "bad status" budget is the process's: start each test with a fresh one.
  test::ScopedDiagnostics diagnostics_;
};

TEST_F(JackMidiPortWithoutServerTest, OpenFailsAndSendsReportNoSource) {
  JackMidiPort port;
  EXPECT_FALSE(port.open(MIDIManager::kClientName, MIDIManager::kSourceName));
  const std::uint8_t noteOn[] = {0x90, 0x3C, 0x64};
  EXPECT_EQ(port.send(noteOn, sizeof noteOn), kMidiStatusNoSource);
}

TEST_F(JackMidiPortWithoutServerTest, ManagerOnTheFailedPortPrintsBadStatusPerSend) {
  MIDIManager midi(std::make_unique<JackMidiPort>());
  midi.setup();
  EXPECT_FALSE(midi.isReady());
  ::testing::internal::CaptureStdout();
  midi.sendNoteOn(0, 60, 100);
  midi.sendControlChange(0, 7, 100);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "bad status -1 receiving msg\nbad status -1 receiving msg\n");
}

// The real path: our virtual source on a private JACK server, read by a JACK client.
TEST(JackMidiPortOnServerTest, NotesComeOutOfTheVirtualSource) {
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
    ::testing::internal::CaptureStdout();
    midi.sendNoteOn(0, 60, 100);
    midi.sendChannelPressure(3, 90);
    midi.sendPitchBend(0, 8192);
    midi.sendNoteOn(16, 60, 100);  // dropped
    midi.sendNoteOff(0, 60, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    std::vector<std::vector<std::uint8_t>> events = reader.waitForEvents(4);
    EXPECT_EQ(events, (std::vector<std::vector<std::uint8_t>>{
                          {0x90, 0x3C, 0x64}, {0xD3, 0x5A}, {0xE0, 0x00, 0x40}, {0x80, 0x3C, 0x00}}));
  }
  ::unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace vantora
