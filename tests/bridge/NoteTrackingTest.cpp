// What the MIDI output leaves sounding, and what it does about it: release of held
// notes and sustain, All Notes Off, the per-second bound on "bad status" lines, and the reports
// of a MIDI service that goes away and comes back.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "ScopedDiagnostics.h"
#include "bridge/MIDIManager.h"

namespace vantora {
namespace {

using test::MidiLog;
using test::RecordingMidiPort;

class NoteTrackingTest : public ::testing::Test {
 protected:
  NoteTrackingTest() : midi_(std::make_unique<RecordingMidiPort>(log_)) {
    midi_.setup();
    midi_.setStatusDisplay(&status_);
  }
  // What the given step sends, and only that.
  std::vector<Bytes> sentBy(const std::function<void()>& step) {
    log_->sent.clear();
    step();
    return log_->sent;
  }

  test::ScopedDiagnostics diagnostics_;
  std::shared_ptr<MidiLog> log_ = std::make_shared<MidiLog>();
  MIDIManager midi_;
  test::ManualMainQueue queue_;
  test::StatusRecorder status_{queue_};
};

struct ReleaseCase {
  const char* name;
  std::function<void(MIDIManager&)> play;
  std::vector<Bytes> released;  // what releaseHeldNotes sends afterwards
};

class ReleaseTest : public NoteTrackingTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, ReleasesWhatIsStillSounding) {
  GetParam().play(midi_);
  EXPECT_EQ(sentBy([&] { midi_.releaseHeldNotes(); }), GetParam().released);
  // Released notes are forgotten: a second release sends nothing.
  EXPECT_EQ(sentBy([&] { midi_.releaseHeldNotes(); }), std::vector<Bytes>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseTest,
    ::testing::Values(
        ReleaseCase{"NothingPlayed", [](MIDIManager&) {}, {}},
        ReleaseCase{"OneNoteOn", [](MIDIManager& m) { m.sendNoteOn(0, 60, 100); }, {{0x80, 60, 0}}},
        ReleaseCase{"NoteOffEndsIt",
                    [](MIDIManager& m) {
                      m.sendNoteOn(0, 60, 100);
                      m.sendNoteOff(0, 60, 64);
                    },
                    {}},
        ReleaseCase{"VelocityZeroIsANoteOff",
                    [](MIDIManager& m) {
                      m.sendNoteOn(2, 61, 90);
                      m.sendNoteOn(2, 61, 0);
                    },
                    {}},
        ReleaseCase{"DuplicateNoteOnsNeedOneNoteOff",
                    [](MIDIManager& m) {
                      m.sendNoteOn(1, 64, 100);
                      m.sendNoteOn(1, 64, 110);
                    },
                    {{0x81, 64, 0}}},
        ReleaseCase{"ChordsOnTwoChannelsInChannelThenNoteOrder",
                    [](MIDIManager& m) {
                      m.sendNoteOn(15, 72, 1);
                      m.sendNoteOn(0, 67, 100);
                      m.sendNoteOn(0, 60, 100);
                      m.sendNoteOn(0, 64, 100);
                      m.sendNoteOff(0, 64, 0);
                    },
                    {{0x80, 60, 0}, {0x80, 67, 0}, {0x8F, 72, 0}}},
        ReleaseCase{"SustainLeftOnIsLifted",
                    [](MIDIManager& m) {
                      m.sendControlChange(3, 64, 127);
                      m.sendNoteOn(3, 50, 80);
                    },
                    {{0x83, 50, 0}, {0xB3, 64, 0}}},
        ReleaseCase{
            "SustainAt64CountsAsOn", [](MIDIManager& m) { m.sendControlChange(4, 64, 64); }, {{0xB4, 64, 0}}},
        ReleaseCase{"SustainLastAt63IsOff",
                    [](MIDIManager& m) {
                      m.sendControlChange(4, 64, 100);
                      m.sendControlChange(4, 64, 63);
                    },
                    {}},
        ReleaseCase{"OtherControllersAndDroppedNotesLeaveNothing",
                    [](MIDIManager& m) {
                      m.sendControlChange(0, 7, 127);
                      m.sendNoteOn(16, 60, 100);  // out of range: never sent, never held
                      m.sendNoteOn(0, 128, 100);
                      m.sendPolyphonicPressure(0, 60, 30);
                    },
                    {}},
        ReleaseCase{"AllNotesOffFromTheControllerEndsTheChannel",
                    [](MIDIManager& m) {
                      m.sendNoteOn(5, 60, 100);
                      m.sendNoteOn(6, 60, 100);
                      m.sendControlChange(5, 123, 0);
                    },
                    {{0x86, 60, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NoteTrackingTest, AllNotesOffSendsTheNoteOffsThenCc123OnEveryUsedChannel) {
  midi_.sendNoteOn(0, 60, 100);
  midi_.sendControlChange(9, 64, 127);
  midi_.sendPitchBend(4, 0);  // used, nothing held
  midi_.sendNoteOn(0, 60, 0);
  midi_.sendNoteOn(2, 40, 100);
  EXPECT_EQ(
      sentBy([&] { midi_.allNotesOff(); }),
      (std::vector<Bytes>{
          {0x82, 40, 0}, {0xB9, 64, 0}, {0xB0, 123, 0}, {0xB2, 123, 0}, {0xB4, 123, 0}, {0xB9, 123, 0}}));
  EXPECT_FALSE(midi_.isNoteOn(2, 40));
}

TEST_F(NoteTrackingTest, AllNotesOffBeforeAnyMidiSendsNothing) {
  EXPECT_EQ(sentBy([&] { midi_.allNotesOff(); }), std::vector<Bytes>{});
}

TEST_F(NoteTrackingTest, AFailedNoteOnIsNotHeld) {
  log_->sendStatus = kMidiStatusRefused;
  ::testing::internal::CaptureStdout();
  midi_.sendNoteOn(0, 60, 100);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(midi_.isNoteOn(0, 60));
}

TEST_F(NoteTrackingTest, BadStatusLinesAreBoundedPerSecondAndTheRestCounted) {
  log_->sendStatus = kMidiStatusNoSource;
  const std::string oneLine = "bad status -1 receiving msg\n";
  std::string someLines;
  for (int i = 0; i < Diagnostics::kLinesPerSecond; ++i) someLines += oneLine;

  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 100; ++i) midi_.sendNoteOn(0, 60, 100);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), someLines);
  EXPECT_EQ(log_->sent.size(), 100u);  // every send was tried

  // A watch of the service neither says nor resets anything about them.
  ::testing::internal::CaptureStdout();
  midi_.watchService();
  midi_.sendNoteOn(0, 60, 100);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // A second on, the count of the lines left out comes first, then the budget is back.
  diagnostics_.seconds += 1.0;
  ::testing::internal::CaptureStdout();
  midi_.sendNoteOn(0, 60, 100);
  const std::string leftOut =
      "(" + std::to_string(101 - Diagnostics::kLinesPerSecond) + " more \"bad status\" lines left out)\n";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), leftOut + oneLine);
}

TEST_F(NoteTrackingTest, ALostServiceIsToldOnceAndClearedWhenItIsBack) {
  log_->backend = "JACK";
  midi_.sendNoteOn(0, 60, 100);
  midi_.sendControlChange(1, 64, 127);
  log_->watches = {MidiServiceChange::Lost, MidiServiceChange::None, MidiServiceChange::Restored};

  ::testing::internal::CaptureStderr();
  midi_.watchService();
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "vantora-desktop: the JACK server stopped; MIDI on \"Vantora Studio\" is lost until it is back.\n");
  EXPECT_FALSE(midi_.isReady());
  // A synth may outlive the server: the notes still on stay listed. No source to send on
  // meanwhile, and a release asked for now (the controller going silent) waits for the source.
  EXPECT_TRUE(midi_.isNoteOn(0, 60));
  ::testing::internal::CaptureStdout();
  midi_.sendNoteOn(0, 61, 100);
  midi_.sendNoteOff(0, 60, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "bad status -1 receiving msg\nbad status -1 receiving msg\n");
  EXPECT_EQ(sentBy([&] { midi_.releaseHeldNotes(); }), std::vector<Bytes>{});
  EXPECT_TRUE(midi_.isNoteOn(0, 60));
  EXPECT_FALSE(midi_.isNoteOn(0, 61));  // never sounded

  ::testing::internal::CaptureStderr();
  midi_.watchService();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  // Back: what was left sounding is released at the next watch, once the restored
  // connections carry it, and only then.
  EXPECT_EQ(sentBy([&] { midi_.watchService(); }), std::vector<Bytes>{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vantora-desktop: \"Vantora Studio\" is on the JACK server again.\n");
  EXPECT_TRUE(midi_.isReady());
  EXPECT_TRUE(midi_.isNoteOn(0, 60));
  EXPECT_EQ(sentBy([&] { midi_.watchService(); }), (std::vector<Bytes>{{0x80, 60, 0}, {0xB1, 64, 0}}));
  EXPECT_FALSE(midi_.isNoteOn(0, 60));
  EXPECT_EQ(sentBy([&] { midi_.watchService(); }), std::vector<Bytes>{});
  log_->sent.clear();
  midi_.sendNoteOn(0, 62, 100);
  EXPECT_EQ(log_->sent, (std::vector<Bytes>{{0x90, 62, 100}}));

  EXPECT_EQ(status_.problems,
            (std::vector<std::pair<std::string, std::string>>{
                {"midi", "MIDI: the JACK server stopped; notes are lost until it is back"}, {"midi", ""}}));
}

// A port that knows why it has no source (a JACK client name another program holds) says so
// in the MIDI problem line: once per change, and cleared when the source is there.
TEST(MidiProblemTest, APortThatKnowsWhyItHasNoSourceSaysSoOnce) {
  auto log = std::make_shared<MidiLog>();
  log->openSucceeds = false;
  log->problem = "MIDI: the name is taken";
  log->backend = "JACK";
  test::ManualMainQueue queue;
  test::StatusRecorder status{queue};
  MIDIManager midi(std::make_unique<RecordingMidiPort>(log));
  midi.setStatusDisplay(&status);
  midi.setup();
  EXPECT_FALSE(midi.isReady());
  log->watches = {MidiServiceChange::None, MidiServiceChange::None, MidiServiceChange::Restored,
                  MidiServiceChange::Lost, MidiServiceChange::None};
  ::testing::internal::CaptureStderr();
  midi.watchService();  // retried, still taken: not told again
  log->problem = "MIDI: the name is taken by another";
  midi.watchService();
  log->problem.clear();
  midi.watchService();  // back
  EXPECT_TRUE(midi.isReady());
  midi.watchService();  // lost again; the retry finds the name taken again
  log->problem = "MIDI: the name is taken";
  midi.watchService();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status.problems, (std::vector<std::pair<std::string, std::string>>{
                                 {"midi", "MIDI: the name is taken"},
                                 {"midi", "MIDI: the name is taken by another"},
                                 {"midi", ""},
                                 {"midi", "MIDI: the JACK server stopped; notes are lost until it is back"},
                                 {"midi", "MIDI: the name is taken"}}));
}

TEST_F(NoteTrackingTest, ARefusingServiceIsShownUntilAMessageGoesThrough) {
  log_->backend = "ALSA";
  log_->sendStatus = kMidiStatusRefused;
  ::testing::internal::CaptureStdout();
  midi_.sendNoteOn(0, 60, 100);
  midi_.sendNoteOn(0, 61, 100);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "bad status -2 receiving msg\nbad status -2 receiving msg\n");
  log_->sendStatus = 0;
  midi_.sendNoteOn(0, 62, 100);
  midi_.sendNoteOn(0, 63, 100);
  EXPECT_EQ(status_.problems,
            (std::vector<std::pair<std::string, std::string>>{
                {"midi", "MIDI: the ALSA service refuses messages (bad status -2)"}, {"midi", ""}}));
}

}  // namespace
}  // namespace vantora
