/*
 * Tests of MIDIManager driven through a RecordingMidiPort that shares a MidiLog with the test, so
 * each check reads what reached the port. Setup must open the port before sends go through. A
 * parameterized table then checks that each message kind becomes the right status and data bytes,
 * and that values MIDI cannot carry are dropped and written to the debug log. The remaining tests
 * cover port status codes: refused, no source, and sends made before setup, each printing a "bad
 * status" line on stdout.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BridgeTestSupport.h"
#include "LogLines.h"
#include "ScopedDiagnostics.h"
#include "bridge/MIDIManager.h"

namespace vantora {
namespace {

using test::MidiLog;
using test::RecordingMidiPort;

class MIDIManagerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so log_ already exists when it is handed to the port
  // here; declaring midi_ above log_ would pass an unconstructed pointer.
  MIDIManagerTest() : midi_(std::make_unique<RecordingMidiPort>(log_)) {}
  test::ScopedDiagnostics diagnostics_;
  std::shared_ptr<MidiLog> log_ = std::make_shared<MidiLog>();
  // midi_ owns the port; the test sees the port's activity only through the shared log_.
  MIDIManager midi_;
  test::ScopedDebugLog debug_;
};

TEST_F(MIDIManagerTest, SetupOpensTheNamedClientAndSource) {
  // Construction alone opens nothing; readiness comes only from a successful setup().
  EXPECT_FALSE(midi_.isReady());
  midi_.setup();
  EXPECT_TRUE(midi_.isReady());
  EXPECT_EQ(log_->opens, 1);
  EXPECT_EQ(log_->clientName, "voz.ezuvararadezar.odezerivir");
  EXPECT_EQ(log_->sourceName, "Vantora Studio");
}

// One row of the send table; name also becomes the test-name suffix through the lambda at the end
// of the instantiation.
struct SendCase {
  const char* name;
  std::function<void(MIDIManager&)> send;
  Bytes bytes;          // empty: nothing may be sent
  const char* dropped;  // the log text of a dropped message, or nullptr
};

class MIDISendTest : public MIDIManagerTest, public ::testing::WithParamInterface<SendCase> {};

// Every row must leave stdout empty: a dropped message goes only to the debug log, never to the
// "bad status" output.
TEST_P(MIDISendTest, PublishesValidMidiOnly) {
  const SendCase& c = GetParam();
  midi_.setup();
  ::testing::internal::CaptureStdout();
  c.send(midi_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  if (c.bytes.empty()) {
    EXPECT_TRUE(log_->sent.empty());
  } else {
    // ASSERT rather than EXPECT, so sent[0] is never read from an empty log.
    ASSERT_EQ(log_->sent.size(), 1u);
    EXPECT_EQ(log_->sent[0], c.bytes);
  }
  if (c.dropped != nullptr) {
    EXPECT_EQ(test::loggedTexts(), std::vector<std::string>{c.dropped});
  } else {
    EXPECT_TRUE(Debug::logBuffer.empty());
  }
}

// Worked bytes: NoteOn(0,60,100) gives 0x90|0, 0x3C, 0x64. Pitch bend is sent as low 7 bits then
// high 7 bits, so 8192 = 64*128 becomes 0x00, 0x40 and 16383 becomes 0x7F, 0x7F. The drop rows
// guard against masking: 112 & 0x0F would be channel 0, 16384 and 65536 & 0x3FFF would be 0, and
// 4294967356 = 2^32 + 60 would become note 60 if cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Messages, MIDISendTest,
    ::testing::Values(
        SendCase{"NoteOn", [](MIDIManager& m) { m.sendNoteOn(0, 60, 100); }, {0x90, 0x3C, 0x64}, nullptr},
        SendCase{"NoteOff", [](MIDIManager& m) { m.sendNoteOff(0, 60, 0); }, {0x80, 0x3C, 0x00}, nullptr},
        SendCase{"NoteOnLastChannel",
                 [](MIDIManager& m) { m.sendNoteOn(15, 127, 127); },
                 {0x9F, 0x7F, 0x7F},
                 nullptr},
        SendCase{"PolyPressure",
                 [](MIDIManager& m) { m.sendPolyphonicPressure(2, 60, 90); },
                 {0xA2, 0x3C, 0x5A},
                 nullptr},
        SendCase{"ControlChange",
                 [](MIDIManager& m) { m.sendControlChange(15, 7, 127); },
                 {0xBF, 0x07, 0x7F},
                 nullptr},
        SendCase{"ChannelPressureIsTwoBytes",
                 [](MIDIManager& m) { m.sendChannelPressure(0, 64); },
                 {0xD0, 0x40},
                 nullptr},
        SendCase{
            "PitchBendCentre", [](MIDIManager& m) { m.sendPitchBend(0, 8192); }, {0xE0, 0x00, 0x40}, nullptr},
        SendCase{
            "PitchBendTop", [](MIDIManager& m) { m.sendPitchBend(0, 16383); }, {0xE0, 0x7F, 0x7F}, nullptr},
        SendCase{
            "PitchBendBottom", [](MIDIManager& m) { m.sendPitchBend(3, 0); }, {0xE3, 0x00, 0x00}, nullptr},
        // Values the MIDI stream cannot carry are dropped, not masked or wrapped.
        SendCase{"Channel16",
                 [](MIDIManager& m) { m.sendNoteOn(16, 60, 100); },
                 {},
                 "MIDI DROPPED   |   note_on channel 16 note 60 velocity 100"},
        SendCase{"Channel112",
                 [](MIDIManager& m) { m.sendNoteOn(112, 60, 100); },
                 {},
                 "MIDI DROPPED   |   note_on channel 112 note 60 velocity 100"},
        SendCase{"DataAbove127",
                 [](MIDIManager& m) { m.sendControlChange(0, 7, 200); },
                 {},
                 "MIDI DROPPED   |   control_change channel 0 controller 7 value 200"},
        SendCase{"NegativeNote",
                 [](MIDIManager& m) { m.sendNoteOff(0, -1, 0); },
                 {},
                 "MIDI DROPPED   |   note_off channel 0 note -1 velocity 0"},
        SendCase{"PolyPressureAbove127",
                 [](MIDIManager& m) { m.sendPolyphonicPressure(0, 60, 128); },
                 {},
                 "MIDI DROPPED   |   polyphonic_pressure channel 0 note 60 pressure 128"},
        SendCase{"ChannelPressureNegativeChannel",
                 [](MIDIManager& m) { m.sendChannelPressure(-1, 64); },
                 {},
                 "MIDI DROPPED   |   channel_pressure channel -1 pressure 64"},
        SendCase{"PitchBend16384",
                 [](MIDIManager& m) { m.sendPitchBend(0, 16384); },
                 {},
                 "MIDI DROPPED   |   pitch_bend channel 0 value 16384"},
        SendCase{"PitchBend65536",
                 [](MIDIManager& m) { m.sendPitchBend(0, 65536); },
                 {},
                 "MIDI DROPPED   |   pitch_bend channel 0 value 65536"},
        SendCase{"HugeValue",
                 [](MIDIManager& m) { m.sendNoteOn(0, 4294967356LL, 100); },
                 {},
                 "MIDI DROPPED   |   note_on channel 0 note 4294967356 velocity 100"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused send prints its status (-2) once and leaves the manager usable. The log holds two
// entries because the port also records the attempt it refused.
TEST_F(MIDIManagerTest, RefusedSendPrintsOneLineAndTheNextSendStillGoes) {
  midi_.setup();
  log_->sendStatus = kMidiStatusRefused;
  ::testing::internal::CaptureStdout();
  midi_.sendNoteOn(0, 60, 100);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bad status -2 receiving msg\n");
  // With the port accepting again, the next send goes out with no output.
  log_->sendStatus = 0;
  ::testing::internal::CaptureStdout();
  midi_.sendNoteOff(0, 60, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(log_->sent.size(), 2u);
  EXPECT_EQ(log_->sent[1], (Bytes{0x80, 0x3C, 0x00}));
}

TEST_F(MIDIManagerTest, WithoutASourceEverySendPrintsBadStatus) {
  // A failed open leaves no source, so every send reports status -1 and nothing is recorded.
  log_->openSucceeds = false;
  midi_.setup();
  EXPECT_FALSE(midi_.isReady());
  ::testing::internal::CaptureStdout();
  midi_.sendNoteOn(0, 60, 100);
  midi_.sendChannelPressure(0, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "bad status -1 receiving msg\nbad status -1 receiving msg\n");
  EXPECT_TRUE(log_->sent.empty());
}

// Without setup the manager behaves as after a failed open: status -1 and nothing recorded.
TEST_F(MIDIManagerTest, SendBeforeSetupHasNoSource) {
  ::testing::internal::CaptureStdout();
  midi_.sendPitchBend(0, 8192);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bad status -1 receiving msg\n");
  EXPECT_TRUE(log_->sent.empty());
}

TEST_F(MIDIManagerTest, DroppedMessageIsNotLoggedWhileDebugIsOff) {
  // Out-of-range values are still refused with debug off; only the log line is skipped.
  Debug::debugMode = false;
  midi_.setup();
  midi_.sendNoteOn(16, 60, 100);
  EXPECT_TRUE(log_->sent.empty());
  EXPECT_TRUE(Debug::logBuffer.empty());
}

}  // namespace
}  // namespace vantora
