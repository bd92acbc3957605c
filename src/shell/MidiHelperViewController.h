#pragma once
// The MIDI helper: a small panel that sends one hand-picked Control Change or
// Note On on the desktop's virtual source, through the bridge's MIDIManager.

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

namespace vantora {

class MIDIManager;

class MidiHelperViewController final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kIdentifier = "MidiHelperViewController";
  static constexpr std::int64_t kTypeControlChange = 0;
  static constexpr std::int64_t kTypeNoteOn = 1;

  explicit MidiHelperViewController(QWidget* parent = nullptr);
  ~MidiHelperViewController() override;

  void setMidiManager(MIDIManager* manager) { midiManager_ = manager; }  // non-owning
  MIDIManager* midiManager() const { return midiManager_; }

  // Fills the lists and wires the controls; the constructor calls it once.
  void viewDidLoad();
  bool outletsConnected() const;

  // Label of item i of the number list in Note On mode: C-2 for 0, C3 for 60, G8 for 127.
  static QString noteName(int index);

  std::int64_t currentChannel() const { return currentChannel_; }
  std::int64_t currentMessageType() const { return currentMessageType_; }
  std::int64_t currentMessageNumber() const { return currentMessageNumber_; }

  // The controls, for the shell's layout and for tests.
  QPushButton* sendButton() const { return sendButton_; }
  QRadioButton* ccRadio() const { return ccRadio_; }
  QRadioButton* noteOnRadio() const { return noteOnRadio_; }
  QComboBox* channelPopup() const { return channelPopup_; }
  QComboBox* messagePopup() const { return messagePopup_; }
  QLabel* messageTypeTitle() const { return messageTypeTitle_; }
  // What the last send put out ("Sent: Note On C3 (60), channel 1"); empty before the first.
  QLabel* sentLabel() const { return sentLabel_; }

 public slots:
  void sendMidiMessage();
  void onCCToggled();
  void onNoteToggled();
  void onChannelPopupChanged();
  void onMessagePopupChanged();
  void updateMessagePopup();

 private:
  void selectMessageType(QRadioButton* other, std::int64_t type, const QString& title);

  static const std::array<const char*, 12> strNote;

  // Child widgets are owned by Qt's parent chain; these are guarded observers.
  QPointer<QPushButton> sendButton_;
  QPointer<QRadioButton> ccRadio_;
  QPointer<QRadioButton> noteOnRadio_;
  QPointer<QComboBox> channelPopup_;
  QPointer<QComboBox> messagePopup_;
  QPointer<QLabel> messageTypeTitle_;
  QPointer<QLabel> sentLabel_;
  std::int64_t currentChannel_ = 0;
  std::int64_t currentMessageType_ = kTypeControlChange;
  std::int64_t currentMessageNumber_ = 0;
  MIDIManager* midiManager_ = nullptr;
};

// Builds the panel and gives it the manager. A panel that cannot be built is a
// packaging fault: the program stops with a fatal message.
std::unique_ptr<MidiHelperViewController> makeMidiHelperController(MIDIManager* manager);

}  // namespace vantora
