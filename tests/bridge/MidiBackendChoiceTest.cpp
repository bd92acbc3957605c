// The --midi choice: its words, the port each choice makes, and the bridge making that port
// when it is given none.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "ManualMainQueue.h"
#include "bridge/AlsaMidiPort.h"
#include "bridge/BridgeRuntime.h"
#include "bridge/MIDIManager.h"
#include "bridge/MidiBackendChoice.h"

namespace vantora {
namespace {

// Expected parse of one word; nullopt means the word is refused.
struct WordCase {
  const char* text;
  std::optional<MidiBackend> backend;
};

// Matching is exact: a different case, a trailing space, a longer word or the empty string is
// refused.
TEST(MidiBackendChoiceTest, OnlyTheThreeLowerCaseWordsAreChoices) {
  const WordCase cases[] = {{"auto", MidiBackend::Auto}, {"alsa", MidiBackend::Alsa},
                            {"jack", MidiBackend::Jack}, {"ALSA", std::nullopt},
                            {"Jack", std::nullopt},      {"", std::nullopt},
                            {"jackd", std::nullopt},     {"alsa ", std::nullopt}};
  for (const WordCase& c : cases) {
    // The quotes make the empty and trailing-space cases readable in failure output.
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(parseMidiBackend(c.text), c.backend);
  }
}

// Auto takes the sequencer where the machine has one.
std::string autoService() { return AlsaMidiPort::sequencerPresent() ? "ALSA" : "JACK"; }

TEST(MidiBackendChoiceTest, EachChoiceMakesThePortOfItsService) {
  EXPECT_EQ(makeMidiPort(MidiBackend::Alsa)->backendName(), "ALSA");
  EXPECT_EQ(makeMidiPort(MidiBackend::Jack)->backendName(), "JACK");
  // Auto is checked against what this machine offers, so the test holds with or without an ALSA
  // sequencer.
  EXPECT_EQ(makeMidiPort(MidiBackend::Auto)->backendName(), autoService());
}

TEST(MidiBackendChoiceTest, TheBridgeGivenNoPortMakesTheChosenOneUnopened) {
  const std::pair<MidiBackend, std::string> cases[] = {
      {MidiBackend::Alsa, "ALSA"}, {MidiBackend::Jack, "JACK"}, {MidiBackend::Auto, autoService()}};
  // A fresh queue and bridge for each backend, so no choice sees another's port.
  for (const auto& [backend, service] : cases) {
    SCOPED_TRACE(service);
    test::ManualMainQueue queue;
    BridgeConfig config;
    config.midiBackend = backend;
    BridgeRuntime bridge(queue, config);
    EXPECT_EQ(bridge.midiManager().backendName(), service);
    EXPECT_FALSE(bridge.midiManager().isReady());  // nothing is opened before start()
  }
}

TEST(AlsaMidiPortTest, WithoutASequencerOpenFailsQuietlyAndSendsReportNoSource) {
  // With a sequencer present, open would succeed and the case under test cannot occur.
  if (AlsaMidiPort::sequencerPresent()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  AlsaMidiPort port;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both streams are captured to show the failed open writes nothing.
  EXPECT_FALSE(port.open(MIDIManager::kClientName, MIDIManager::kSourceName));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  const std::uint8_t noteOn[] = {0x90, 0x3C, 0x64};
  // An unopened port answers a send with the no-source status.
  EXPECT_EQ(port.send(noteOn, sizeof noteOn), kMidiStatusNoSource);
}

}  // namespace
}  // namespace vantora
