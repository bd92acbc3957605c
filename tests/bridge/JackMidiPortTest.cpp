// The JACK port with no server, on a real server, and on one that stops and starts again:
// the loss is noticed, sends say there is no source, and the source comes back with its connection.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "BridgeTestSupport.h"
#include "JackHarness.h"
#include "ScopedDiagnostics.h"
#include "bridge/BridgeRuntime.h"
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

// Another client holds our name: JACK would rename ours and saved connections would miss it.
// The port asks for the exact name, says why it has no source, and takes the name once free.
TEST(JackMidiPortTest, TakesItsExactNameOnceAnotherClientLetsItGo) {
  if (!test::kJackUsableHere) GTEST_SKIP() << "JACK MIDI is not delivered reliably under ThreadSanitizer";
  test::JackServer server;
  ASSERT_TRUE(server.ready()) << "jackd did not start";
  ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  jack_status_t status;
  jack_client_t* holder =
      jack_client_open(MIDIManager::kClientName,
                       static_cast<jack_options_t>(JackNoStartServer | JackUseExactName | JackServerName),
                       &status, server.name().c_str());
  ASSERT_NE(holder, nullptr);
  {
    test::ManualMainQueue queue;
    test::StatusRecorder display{queue};
    MIDIManager midi(std::make_unique<JackMidiPort>());
    midi.setStatusDisplay(&display);
    midi.setup();
    EXPECT_FALSE(midi.isReady());
    const std::vector<std::pair<std::string, std::string>> taken = {
        {"midi",
         "MIDI: another JACK client is named \"voz.ezuvararadezar.odezerivir\"; \"Vantora Studio\" "
         "waits until that name is free"}};
    EXPECT_EQ(display.problems, taken);
    // No renamed client of ours meanwhile ("voz.ezuvararadezar.odezerivir-01").
    midi.watchService();
    EXPECT_FALSE(midi.isReady());
    EXPECT_EQ(display.problems, taken);  // told once
    const char** ports = jack_get_ports(holder, "voz", nullptr, 0);
    EXPECT_EQ(ports, nullptr);
    if (ports != nullptr) jack_free(ports);

    jack_client_close(holder);
    ::testing::internal::CaptureStderr();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!midi.isReady() && std::chrono::steady_clock::now() < deadline) {
      midi.watchService();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(midi.isReady());
    EXPECT_EQ(display.problems.back(), (std::pair<std::string, std::string>{"midi", ""}));
    test::JackMidiReader reader(server.name());
    ASSERT_TRUE(reader.connectFrom(std::string(MIDIManager::kClientName) + ":" + MIDIManager::kSourceName));
  }
  ::unsetenv("JACK_DEFAULT_SERVER");
}

// At start the same reason is the MIDI line on standard error, rather than "no server running".
TEST(JackMidiPortTest, ATakenNameIsWhatTheStartSays) {
  if (!test::kJackUsableHere) GTEST_SKIP() << "JACK MIDI is not delivered reliably under ThreadSanitizer";
  test::JackServer server;
  ASSERT_TRUE(server.ready()) << "jackd did not start";
  ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  jack_status_t status;
  jack_client_t* holder =
      jack_client_open(MIDIManager::kClientName,
                       static_cast<jack_options_t>(JackNoStartServer | JackUseExactName | JackServerName),
                       &status, server.name().c_str());
  ASSERT_NE(holder, nullptr);
  {
    test::ManualMainQueue queue;
    BridgeConfig config;
    config.midiBackend = MidiBackend::Jack;
    config.controllerServerPort = 0;
    config.controllerClientPort = 0;
    config.localServerPort = 0;
    config.localClientPort = 0;
    BridgeRuntime bridge(queue, config, std::make_unique<JackMidiPort>());
    ::testing::internal::CaptureStderr();
    const BridgeStartReport report = bridge.start(nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(report.midiSourceReady);
    EXPECT_EQ(err,
              "vantora-desktop: MIDI: another JACK client is named \"voz.ezuvararadezar.odezerivir\"; "
              "\"Vantora Studio\" waits until that name is free\n");
  }
  jack_client_close(holder);
  ::unsetenv("JACK_DEFAULT_SERVER");
}

// The server stops while a note is on: the note stays listed, and once the source is back
// (with its connection) its note-off goes out, for a synth that outlived the server.
TEST(JackMidiPortTest, NotesOnWhenTheServerStopsAreReleasedWhenItIsBack) {
  if (!test::kJackUsableHere) GTEST_SKIP() << "JACK MIDI is not delivered reliably under ThreadSanitizer";
  const std::string source = std::string(MIDIManager::kClientName) + ":" + MIDIManager::kSourceName;
  auto server = std::make_unique<test::JackServer>();
  ASSERT_TRUE(server->ready()) << "jackd did not start";
  const std::string name = server->name();
  ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  ::testing::internal::CaptureStderr();
  {
    MIDIManager midi(std::make_unique<JackMidiPort>());
    midi.setup();
    ASSERT_TRUE(midi.isReady());
    auto watchUntilReady = [&](bool ready) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (midi.isReady() != ready && std::chrono::steady_clock::now() < deadline) {
        midi.watchService();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return midi.isReady() == ready;
    };
    {
      test::JackMidiReader reader(name);
      ASSERT_TRUE(reader.connectFrom(source));
      midi.watchService();  // the port learns its connection
      midi.sendNoteOn(0, 60, 100);
      EXPECT_EQ(reader.waitForEvents(1), (std::vector<std::vector<std::uint8_t>>{{0x90, 60, 100}}));
    }  // the reader leaves before the server (a libjack limit, see above)
    server.reset();
    ASSERT_TRUE(watchUntilReady(false));
    midi.releaseHeldNotes();  // the status turning Disconnected meanwhile
    EXPECT_TRUE(midi.isNoteOn(0, 60));

    server = std::make_unique<test::JackServer>();
    ASSERT_TRUE(server->ready()) << "jackd did not start again";
    test::JackMidiReader reader(name);  // the synth, back on the new server
    ASSERT_TRUE(watchUntilReady(true));
    // The next tick of the once-a-second watch comes after the restored connection carries.
    ASSERT_TRUE(reader.waitUntilConnected([] {}));
    midi.watchService();
    EXPECT_EQ(reader.waitForEvents(1), (std::vector<std::vector<std::uint8_t>>{{0x80, 60, 0}}));
    EXPECT_FALSE(midi.isNoteOn(0, 60));
  }
  ::testing::internal::GetCapturedStderr();
  ::unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
}  // namespace vantora
