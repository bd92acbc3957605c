/*
 * Builds the MIDI helper popover in code and keeps three values in step with its controls: the
 * channel index, the message type and the message number. The radio buttons go through
 * selectMessageType, which relabels the number list and resets the chosen number. The two combo
 * boxes' activated signals copy their index into those values. sendMidiMessage reads the three
 * values and hands them to the MIDIManager set by makeMidiHelperController; until a manager is
 * set, Send does nothing.
 */
#include "shell/MidiHelperViewController.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QtGlobal>

#include "bridge/MIDIManager.h"

namespace vantora {

// Pitch-class names indexed by note number modulo 12, so index 0 is C; noteName appends the
// octave.
const std::array<const char*, 12> MidiHelperViewController::strNote = {"C",  "C#", "D",  "D#", "E",  "F",
                                                                       "F#", "G",  "G#", "A",  "A#", "B"};

namespace {
// The channel list reads "Channel 1" to "Channel 16", so an item's index is the zero-based channel
// that is sent.
constexpr int kChannels = 16;
// One item per MIDI data value, 0 to 127; the item's index is the number sent, either as a CC
// number or as a note.
constexpr int kNumbers = 128;
constexpr int kMiddleC = 60;  // C3
// Fixed values: every Note On goes out with velocity 100 and every Control Change with value 100.
constexpr std::int64_t kVelocity = 100;
constexpr std::int64_t kControllerValue = 100;
}  // namespace

MidiHelperViewController::MidiHelperViewController(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
  // A popover: Escape or a click anywhere else closes it. The click that closes it does nothing
  // else, so a second click on "MIDI Helper" or on the icon closes the panel rather than
  // reopening it at once.
  setObjectName(kIdentifier);
  setWindowTitle(tr("MIDI Helper"));
  // Keeps Qt from replaying the press that closes the popup to the widget underneath it.
  setAttribute(Qt::WA_NoMouseReplay);

  // A framed card, so the borderless panel reads as a popover on any panel colour.
  auto* card = new QFrame(this);
  card->setObjectName("card");
  card->setFrameShape(QFrame::StyledPanel);
  auto* outer = new QVBoxLayout(this);
  // No margins, so the framed card fills the whole popup and its border is the panel's edge.
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);

  auto* heading = new QLabel(tr("MIDI Helper"), card);
  QFont headingFont = heading->font();
  headingFont.setBold(true);
  heading->setFont(headingFont);

  messageTypeTitle_ = new QLabel(tr("Control Change"), card);
  messageTypeTitle_->setObjectName("messageTypeTitle");
  messageTypeTitle_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  // Mnemonics (Alt+C, Alt+N, Alt+S) let the panel be used from the keyboard.
  ccRadio_ = new QRadioButton(tr("&Control Change"), card);
  ccRadio_->setObjectName("ccRadio");
  noteOnRadio_ = new QRadioButton(tr("&Note On"), card);
  noteOnRadio_->setObjectName("noteOnRadio");
  // The two buttons switch each other off explicitly; Qt's own exclusivity would
  // swallow a click on the button that is already on.
  ccRadio_->setAutoExclusive(false);
  noteOnRadio_->setAutoExclusive(false);
  ccRadio_->setChecked(true);

  channelPopup_ = new QComboBox(card);
  channelPopup_->setObjectName("channelPopup");
  messagePopup_ = new QComboBox(card);
  messagePopup_->setObjectName("messagePopup");
  // Shows at most sixteen of the 128 rows at once; the rest scroll.
  messagePopup_->setMaxVisibleItems(16);

  sendButton_ = new QPushButton(tr("&Send"), card);
  sendButton_->setObjectName("sendButton");
  sendButton_->setDefault(true);

  auto* top = new QHBoxLayout;
  top->addWidget(heading);
  top->addStretch(1);
  top->addWidget(messageTypeTitle_);

  auto* radios = new QHBoxLayout;
  radios->addWidget(ccRadio_);
  radios->addWidget(noteOnRadio_);
  radios->addStretch(1);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(tr("Channel"), card), 0, 0);
  grid->addWidget(channelPopup_, 0, 1);
  grid->addWidget(new QLabel(tr("Number"), card), 1, 0);
  grid->addWidget(messagePopup_, 1, 1);
  grid->setColumnStretch(1, 1);

  sentLabel_ = new QLabel(card);
  sentLabel_->setObjectName("sentLabel");

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(sentLabel_, 1);
  bottom->addWidget(sendButton_);

  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setSpacing(8);
  layout->addLayout(top);
  layout->addLayout(radios);
  layout->addLayout(grid);
  layout->addLayout(bottom);

  // Runs only after every control exists; otherwise the outlet check would return early and leave
  // the lists empty and unwired.
  viewDidLoad();
  setMinimumWidth(320);
  // Sizes the popup to its layout, never narrower than the 320-pixel floor set just before.
  adjustSize();
}

MidiHelperViewController::~MidiHelperViewController() = default;

bool MidiHelperViewController::outletsConnected() const {
  // A QPointer turns null when its widget is deleted. Any null control counts as not connected,
  // and makeMidiHelperController treats that as fatal.
  return sendButton_ && ccRadio_ && noteOnRadio_ && channelPopup_ && messagePopup_ && messageTypeTitle_;
}

void MidiHelperViewController::viewDidLoad() {
  if (!outletsConnected()) return;

  // Clearing first means the lists hold exactly 16 and 128 items, however often they are filled.
  channelPopup_->clear();
  for (int i = 1; i <= kChannels; ++i) channelPopup_->addItem(QStringLiteral("Channel %1").arg(i));
  messagePopup_->clear();
  for (int i = 0; i < kNumbers; ++i) messagePopup_->addItem(QStringLiteral("CC%1").arg(i));

  // activated() fires only for the user's choice, never for a selection made in code.
  connect(sendButton_, &QPushButton::clicked, this, &MidiHelperViewController::sendMidiMessage);
  connect(ccRadio_, &QRadioButton::clicked, this, &MidiHelperViewController::onCCToggled);
  connect(noteOnRadio_, &QRadioButton::clicked, this, &MidiHelperViewController::onNoteToggled);
  connect(channelPopup_, &QComboBox::activated, this, &MidiHelperViewController::onChannelPopupChanged);
  connect(messagePopup_, &QComboBox::activated, this, &MidiHelperViewController::onMessagePopupChanged);
}

QString MidiHelperViewController::noteName(int index) {
  // The octave is index / 12 - 2, using integer division. For example, 61 gives 61 % 12 = 1, which
  // is C#, and 61 / 12 - 2 = 3, so the label is C#3.
  return QString::fromLatin1(strNote[static_cast<std::size_t>(index % 12)]) + QString::number(index / 12 - 2);
}

void MidiHelperViewController::onCCToggled() {
  selectMessageType(noteOnRadio_, kTypeControlChange, QStringLiteral("Control Change"));
}

void MidiHelperViewController::onNoteToggled() {
  selectMessageType(ccRadio_, kTypeNoteOn, QStringLiteral("Note On"));
}

void MidiHelperViewController::selectMessageType(QRadioButton* other, std::int64_t type,
                                                 const QString& title) {
  // Auto-exclusivity is off, so the other button has to be cleared by hand.
  other->setChecked(false);
  // A click on the button that is already on leaves it on.
  (other == ccRadio_ ? noteOnRadio_ : ccRadio_)->setChecked(true);
  // The type is set before updateMessagePopup because both the relabelling and the default
  // selection branch on currentMessageType_.
  currentMessageType_ = type;
  messageTypeTitle_->setText(title);
  updateMessagePopup();
}

// Relabels all items in place, then resets the selection: Note On selects 60 (C3) and Control
// Change selects CC0. Any other type leaves the labels and the selection as they were.
// currentMessageNumber_ is copied afterwards because setCurrentIndex fires no activated signal.
void MidiHelperViewController::updateMessagePopup() {
  for (int i = 0; i < messagePopup_->count(); ++i) {
    if (currentMessageType_ == kTypeNoteOn) {
      messagePopup_->setItemText(i, noteName(i));
    } else if (currentMessageType_ == kTypeControlChange) {
      messagePopup_->setItemText(i, QStringLiteral("CC%1").arg(i));
    }
  }
  if (currentMessageType_ == kTypeNoteOn) {
    messagePopup_->setCurrentIndex(kMiddleC);
  } else if (currentMessageType_ == kTypeControlChange) {
    messagePopup_->setCurrentIndex(0);
  }
  currentMessageNumber_ = messagePopup_->currentIndex();
}

// Index 0 to 15 is stored as it is; only the sent label adds 1, so index 0 goes out as channel 0
// and reads "channel 1".
void MidiHelperViewController::onChannelPopupChanged() { currentChannel_ = channelPopup_->currentIndex(); }

void MidiHelperViewController::onMessagePopupChanged() {
  currentMessageNumber_ = messagePopup_->currentIndex();
}

// With no manager, nothing is sent and the label keeps its last text.
void MidiHelperViewController::sendMidiMessage() {
  if (midiManager_ == nullptr) return;
  const QString channel = QStringLiteral("channel %1").arg(currentChannel_ + 1);
  if (currentMessageType_ == kTypeNoteOn) {
    // The Note On is followed at once by a Note Off with velocity 0 for the same note and channel.
    midiManager_->sendNoteOn(currentChannel_, currentMessageNumber_, kVelocity);
    midiManager_->sendNoteOff(currentChannel_, currentMessageNumber_, 0);
    // For channel index 0 and number 60, this reads "Sent: Note On C3 (60), channel 1".
    sentLabel_->setText(QStringLiteral("Sent: Note On %1 (%2), %3")
                            .arg(noteName(static_cast<int>(currentMessageNumber_)))
                            .arg(currentMessageNumber_)
                            .arg(channel));
  } else if (currentMessageType_ == kTypeControlChange) {
    midiManager_->sendControlChange(currentChannel_, currentMessageNumber_, kControllerValue);
    sentLabel_->setText(QStringLiteral("Sent: Control Change CC%1 = %2, %3")
                            .arg(currentMessageNumber_)
                            .arg(kControllerValue)
                            .arg(channel));
  }
  // The sends above have printed why; the panel must not claim that something went out.
  if (!midiManager_->isReady()) sentLabel_->setText(QStringLiteral("Not sent: there is no MIDI source"));
}

// The panel is built without a parent; the caller owns it through the returned pointer.
std::unique_ptr<MidiHelperViewController> makeMidiHelperController(MIDIManager* manager) {
  auto controller = std::make_unique<MidiHelperViewController>();
  // qFatal ends the program if the panel lacks its identifier or any of its controls.
  if (controller->objectName() != QLatin1String(MidiHelperViewController::kIdentifier) ||
      !controller->outletsConnected()) {
    qFatal("Why cant i find MidiHelperViewController? - Check Main.storyboard");
  }
  controller->setMidiManager(manager);
  return controller;
}

}  // namespace vantora
