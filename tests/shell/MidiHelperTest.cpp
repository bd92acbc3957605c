// The MIDI helper panel with real widgets and a recording MIDI port.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "RecordingMidiPort.h"
#include "bridge/MIDIManager.h"
#include "shell/MidiHelperViewController.h"

namespace vantora {
namespace {

using test::Midi;

// Fixture: a MIDIManager on a recording port, set up before the panel is built around it.
class MidiHelperTest : public ::testing::Test {
 protected:
  // record is declared before manager, so it already exists when this initializer hands it to the
  // port. The port and the test share the log through the shared_ptr.
  MidiHelperTest() : manager(std::make_unique<test::RecordingMidiPort>(record)) {
    manager.setup();
    panel = makeMidiHelperController(&manager);
  }

  // The user's choice in a list: selection, then the activation the control sends.
  static void choose(QComboBox* popup, int index) {
    // setCurrentIndex alone emits no activated signal, because Qt sends that only for user
    // choices. So it is emitted by hand, to reach the panel as a pick from the list would.
    popup->setCurrentIndex(index);
    emit popup->activated(index);
  }

  QStringList items(QComboBox* popup) const {
    QStringList titles;
    for (int i = 0; i < popup->count(); ++i) titles << popup->itemText(i);
    return titles;
  }

  std::shared_ptr<test::MidiLog> record = std::make_shared<test::MidiLog>();
  MIDIManager manager;
  // Declared last, so the panel is destroyed before the manager it points to.
  std::unique_ptr<MidiHelperViewController> panel;
};

TEST_F(MidiHelperTest, StartsInControlChangeModeWithFullLists) {
  EXPECT_EQ(panel->objectName(), "MidiHelperViewController");
  EXPECT_EQ(panel->midiManager(), &manager);
  QStringList channels;
  for (int i = 1; i <= 16; ++i) channels << QStringLiteral("Channel %1").arg(i);
  EXPECT_EQ(items(panel->channelPopup()), channels);
  QStringList numbers;
  for (int i = 0; i <= 127; ++i) numbers << QStringLiteral("CC%1").arg(i);
  EXPECT_EQ(items(panel->messagePopup()), numbers);

  // Type 0 is control change and 1 is note on, as the later tests show.
  EXPECT_EQ(panel->currentMessageType(), 0);
  EXPECT_EQ(panel->currentChannel(), 0);
  EXPECT_EQ(panel->currentMessageNumber(), 0);
  EXPECT_EQ(panel->channelPopup()->currentIndex(), 0);
  EXPECT_EQ(panel->messagePopup()->currentIndex(), 0);
  EXPECT_TRUE(panel->ccRadio()->isChecked());
  EXPECT_FALSE(panel->noteOnRadio()->isChecked());
  EXPECT_EQ(panel->messageTypeTitle()->text(), "Control Change");
}

// A Send with nothing chosen. Status 0xB0 is control change on channel 1, since the low nibble is
// the channel minus one. Then controller 0, and value 0x64, which is 100.
TEST_F(MidiHelperTest, SendRightAfterLaunchIsControllerZeroValue100) {
  QTest::mouseClick(panel->sendButton(), Qt::LeftButton);
  EXPECT_EQ(record->sent, (Midi{{0xB0, 0x00, 0x64}}));
}

// Switching to Note On relabels the list and selects 60, shown as C3. Send then gives a note on
// (0x90) with velocity 100, and a note off (0x80) with velocity 0, both for key 0x3C, which is 60.
TEST_F(MidiHelperTest, NoteOnRelabelsSelectsC3AndSendsNoteOnThenNoteOff) {
  panel->noteOnRadio()->click();
  EXPECT_EQ(panel->currentMessageType(), 1);
  EXPECT_EQ(panel->messageTypeTitle()->text(), "Note On");
  EXPECT_FALSE(panel->ccRadio()->isChecked());
  EXPECT_TRUE(panel->noteOnRadio()->isChecked());
  EXPECT_EQ(panel->messagePopup()->count(), 128);
  EXPECT_EQ(panel->messagePopup()->currentIndex(), 60);
  EXPECT_EQ(panel->messagePopup()->currentText(), "C3");
  EXPECT_EQ(panel->currentMessageNumber(), 60);

  // Empty until the first send.
  EXPECT_EQ(panel->sentLabel()->text(), "");
  panel->sendButton()->click();
  EXPECT_EQ(record->sent, (Midi{{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}}));
  // The label counts channels from 1, so index 0 shows as channel 1.
  EXPECT_EQ(panel->sentLabel()->text(), "Sent: Note On C3 (60), channel 1");
}

// channel and number are list indices. noteOn switches the mode before the number is chosen.
struct SentCase {
  const char* name;
  int channel;
  bool noteOn;
  int number;
  const char* shown;
};

// Reuses the fixture, so each case starts with a fresh panel and an empty log.
class SentLabelTest : public MidiHelperTest, public ::testing::WithParamInterface<SentCase> {};

TEST_P(SentLabelTest, TheLastSendIsConfirmed) {
  // The mode switch comes after the channel and before the number, because switching to Note On
  // resets the chosen number to 60.
  choose(panel->channelPopup(), GetParam().channel);
  if (GetParam().noteOn) panel->noteOnRadio()->click();
  choose(panel->messagePopup(), GetParam().number);
  panel->sendButton()->click();
  EXPECT_EQ(panel->sentLabel()->text(), QString::fromUtf8(GetParam().shown));
}

// Control change lines show the value 100. Note lines show the note name and then the number in
// parentheses.
INSTANTIATE_TEST_SUITE_P(
    Sends, SentLabelTest,
    ::testing::Values(SentCase{"controlChange", 0, false, 7, "Sent: Control Change CC7 = 100, channel 1"},
                      SentCase{"controlChangeLast", 15, false, 127,
                               "Sent: Control Change CC127 = 100, channel 16"},
                      SentCase{"noteLowest", 9, true, 0, "Sent: Note On C-2 (0), channel 10"},
                      SentCase{"noteSharp", 0, true, 61, "Sent: Note On C#3 (61), channel 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A manager set up without a port. Stdout is captured only to keep whatever the send prints out of
// the test output.
TEST_F(MidiHelperTest, WithoutAMidiSourceTheSendIsNotClaimed) {
  MIDIManager broken(nullptr);  // no MIDI service: the source was never created
  broken.setup();
  panel->setMidiManager(&broken);
  testing::internal::CaptureStdout();
  panel->sendButton()->click();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(panel->sentLabel()->text(), "Not sent: there is no MIDI source");
}

struct NoteLabel {
  int index;
  const char* title;
};

class NoteLabelTest : public MidiHelperTest, public ::testing::WithParamInterface<NoteLabel> {};

// The octave is index / 12 - 2, and the name comes from index % 12, using sharps. So 127 gives 10
// - 2 = 8 with remainder 7, which is G8. And 61 gives 5 - 2 = 3 with remainder 1, which is C#3.
TEST_P(NoteLabelTest, NoteModeLabelsUseSharpsAndOctaveFromMinusTwo) {
  panel->noteOnRadio()->click();
  EXPECT_EQ(panel->messagePopup()->itemText(GetParam().index), QString::fromLatin1(GetParam().title));
}

INSTANTIATE_TEST_SUITE_P(Labels, NoteLabelTest,
                         ::testing::Values(NoteLabel{0, "C-2"}, NoteLabel{1, "C#-2"}, NoteLabel{11, "B-2"},
                                           NoteLabel{12, "C-1"}, NoteLabel{24, "C0"}, NoteLabel{60, "C3"},
                                           NoteLabel{61, "C#3"}, NoteLabel{70, "A#3"}, NoteLabel{71, "B3"},
                                           NoteLabel{72, "C4"}, NoteLabel{127, "G8"}));

// Index 15 is channel 16, so the low nibble of the status is F: 0x9F for note on, 0x8F for note
// off.
TEST_F(MidiHelperTest, ChannelSixteenNoteOnC3) {
  choose(panel->channelPopup(), 15);
  EXPECT_EQ(panel->currentChannel(), 15);
  panel->noteOnRadio()->click();
  panel->sendButton()->click();
  EXPECT_EQ(record->sent, (Midi{{0x9F, 0x3C, 0x64}, {0x8F, 0x3C, 0x00}}));
}

// A key press counts as a user choice, so the panel follows it without the hand-emitted activated
// that choose needs.
TEST_F(MidiHelperTest, KeyboardChoiceOfChannelFollowsTheList) {
  panel->channelPopup()->setFocus();
  QTest::keyClick(panel->channelPopup(), Qt::Key_End);
  EXPECT_EQ(panel->channelPopup()->currentText(), "Channel 16");
  EXPECT_EQ(panel->currentChannel(), 15);
  QTest::keyClick(panel->channelPopup(), Qt::Key_Up);
  EXPECT_EQ(panel->currentChannel(), 14);
}

// Channel index 2 gives low nibble 2, so CC7 sends B2 07 64. After the switch to notes, key 127
// sends 92 7F 64 and then 82 7F 00.
TEST_F(MidiHelperTest, ChosenNumberIsSent) {
  choose(panel->channelPopup(), 2);
  choose(panel->messagePopup(), 7);
  EXPECT_EQ(panel->currentMessageNumber(), 7);
  panel->sendButton()->click();
  panel->noteOnRadio()->click();
  choose(panel->messagePopup(), 127);
  panel->sendButton()->click();
  EXPECT_EQ(record->sent, (Midi{{0xB2, 0x07, 0x64}, {0x92, 0x7F, 0x64}, {0x82, 0x7F, 0x00}}));
}

// Leaving note mode puts the CC titles back and resets the number to 0, dropping the 64 chosen as
// a note.
TEST_F(MidiHelperTest, ControlChangeAgainRelabelsAndSelectsCC0) {
  panel->noteOnRadio()->click();
  choose(panel->messagePopup(), 64);
  panel->ccRadio()->click();
  EXPECT_EQ(panel->currentMessageType(), 0);
  EXPECT_EQ(panel->messageTypeTitle()->text(), "Control Change");
  EXPECT_EQ(panel->messagePopup()->itemText(60), "CC60");
  EXPECT_EQ(panel->messagePopup()->itemText(127), "CC127");
  EXPECT_EQ(panel->messagePopup()->currentIndex(), 0);
  EXPECT_EQ(panel->currentMessageNumber(), 0);
  EXPECT_TRUE(panel->ccRadio()->isChecked());
  EXPECT_FALSE(panel->noteOnRadio()->isChecked());
  panel->sendButton()->click();
  EXPECT_EQ(record->sent, (Midi{{0xB0, 0x00, 0x64}}));
}

// Clicking the radio that is already on keeps it on but still resets the number. In CC mode 9 goes
// back to CC0, and in note mode 3 goes back to 60.
TEST_F(MidiHelperTest, ClickingTheRadioThatIsOnReselectsAndStaysOn) {
  choose(panel->messagePopup(), 9);
  QTest::mouseClick(panel->ccRadio(), Qt::LeftButton);
  EXPECT_TRUE(panel->ccRadio()->isChecked());
  EXPECT_EQ(panel->messagePopup()->currentIndex(), 0);
  EXPECT_EQ(panel->currentMessageNumber(), 0);

  panel->noteOnRadio()->click();
  choose(panel->messagePopup(), 3);
  panel->noteOnRadio()->click();
  EXPECT_TRUE(panel->noteOnRadio()->isChecked());
  EXPECT_FALSE(panel->ccRadio()->isChecked());
  EXPECT_EQ(panel->messagePopup()->currentIndex(), 60);
  EXPECT_EQ(panel->currentMessageNumber(), 60);
}

// Channel index 4 and note mode survive showing and hiding the panel, giving status 0x94 and then
// 0x84.
TEST_F(MidiHelperTest, ChoicesSurviveHidingThePanel) {
  choose(panel->channelPopup(), 4);
  panel->noteOnRadio()->click();
  panel->show();
  panel->hide();
  panel->sendButton()->click();
  EXPECT_EQ(record->sent, (Midi{{0x94, 0x3C, 0x64}, {0x84, 0x3C, 0x00}}));
}

// With no manager, both sends are ignored and nothing reaches the recording port.
TEST_F(MidiHelperTest, WithoutManagerSendDoesNothing) {
  panel->setMidiManager(nullptr);
  panel->sendButton()->click();
  panel->noteOnRadio()->click();
  panel->sendButton()->click();
  EXPECT_TRUE(record->sent.empty());
}

}  // namespace
}  // namespace vantora
