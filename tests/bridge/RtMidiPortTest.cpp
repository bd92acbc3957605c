#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "JackHarness.h"
#include "ScopedDiagnostics.h"
#include "bridge/MIDIManager.h"
#include "bridge/RtMidiPort.h"

namespace vantora {
namespace {

// Without a sound kernel the port uses JACK; pointing JACK at a server that does not
// exist makes the setup fail the way it does on a machine with no MIDI service.
class RtMidiPortWithoutServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/snd/seq", R_OK | W_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    std::string name = "vantora-no-server-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("JACK_DEFAULT_SERVER");
    ::unsetenv("JACK_NO_START_SERVER");
  }
  test::ScopedDiagnostics diagnostics_;
};

TEST_F(RtMidiPortWithoutServerTest, OpenFailsAndSendsReportNoSource) {
  RtMidiPort port;
  EXPECT_FALSE(port.open(MIDIManager::kClientName, MIDIManager::kSourceName));
  const std::uint8_t noteOn[] = {0x90, 0x3C, 0x64};
  EXPECT_EQ(port.send(noteOn, sizeof noteOn), kMidiStatusNoSource);
}

TEST_F(RtMidiPortWithoutServerTest, ManagerOnTheFailedPortPrintsBadStatusPerSend) {
  MIDIManager midi;
  midi.setup();
  EXPECT_FALSE(midi.isReady());
  ::testing::internal::CaptureStdout();
  midi.sendNoteOn(0, 60, 100);
  midi.sendControlChange(0, 7, 100);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "bad status -1 receiving msg\nbad status -1 receiving msg\n");
}

}  // namespace
}  // namespace vantora

namespace vantora {
namespace {

// The real path: our virtual source on a private JACK server, read by a JACK client.
TEST(RtMidiPortJackTest, NotesComeOutOfTheVirtualSource) {
  if (::access("/dev/snd/seq", R_OK | W_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  if (!test::kJackUsableHere) GTEST_SKIP() << "JACK MIDI is not delivered reliably under ThreadSanitizer";
  test::JackServer server;
  ASSERT_TRUE(server.ready()) << "jackd did not start";
  ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  {
    MIDIManager midi;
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
