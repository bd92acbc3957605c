#pragma once
// The desktop's only MIDI output: one virtual source "Vantora Studio", single
// channel messages delivered at once. Main thread only.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "bridge/MidiPort.h"

namespace vantora {

class StatusDisplay;

class MIDIManager {
 public:
  static constexpr const char* kClientName = "voz.ezuvararadezar.odezerivir";
  static constexpr const char* kSourceName = "Vantora Studio";
  static constexpr int kChannels = 16;

  // port: the MIDI service the source is made on (nullptr: none, every send fails).
  explicit MIDIManager(std::unique_ptr<MidiPort> port);
  ~MIDIManager();

  void setup();  // creates the client and the virtual source; failures are remembered, not thrown
  bool isReady() const;
  // "ALSA", "JACK", or empty when the port does not say.
  std::string backendName() const;
  // Why there is no source, when the port knows more than that (empty otherwise).
  std::string portProblem() const { return port_ ? port_->problem() : std::string(); }
  // Where MIDI problems are shown beside the status (nullptr: nowhere).
  void setStatusDisplay(StatusDisplay* display) { display_ = display; }
  // Told of each message the port took (the activity light), and of the source going away
  // or coming back. Main thread; either may be empty.
  void setActivityListener(std::function<void()> sent, std::function<void(bool available)> sourceAvailable);
  // The bytes of the last message handed to the port, whether the port took them, and how
  // many messages were handed so far (a message refused before the port leaves it unchanged).
  std::span<const std::uint8_t> lastMessage() const { return {lastMessage_.data(), lastLength_}; }
  bool lastMessageDelivered() const { return lastDelivered_; }
  std::uint64_t messagesHanded() const { return messagesHanded_; }

  void sendNoteOn(std::int64_t channel, std::int64_t note, std::int64_t velocity);
  void sendNoteOff(std::int64_t channel, std::int64_t note, std::int64_t velocity);
  void sendPolyphonicPressure(std::int64_t channel, std::int64_t note, std::int64_t pressure);
  void sendControlChange(std::int64_t channel, std::int64_t controller, std::int64_t value);
  void sendChannelPressure(std::int64_t channel, std::int64_t pressure);
  void sendPitchBend(std::int64_t channel, std::int64_t value);

  // A note-off for every note still on, and sustain off where it was left on: nothing
  // keeps sounding once the controller is gone or the program ends. While the service is
  // gone the notes stay listed, and are released at the first watch after it is back.
  void releaseHeldNotes();
  // releaseHeldNotes, then All Notes Off (CC 123) on every channel used so far.
  void allNotesOff();
  bool isNoteOn(int channel, int note) const;

  // Once a second: learns from the port whether its service went away or came back, and says so.
  void watchService();

 private:
  void sendThreeBytes(std::uint8_t base, const char* kind, const char* name1, const char* name2,
                      std::int64_t channel, std::int64_t data1, std::int64_t data2);
  // Hands the bytes to the port; a failure prints "bad status N receiving msg".
  void deliver(const std::uint8_t* bytes, std::size_t length);
  // Follows what the MIDI stream leaves sounding: notes on and sustain per channel.
  void track(const std::uint8_t* bytes);
  void showProblem(const std::string& text);
  // Shows what the port says is wrong while there is no source, once per change.
  void showPortProblem();

  std::unique_ptr<MidiPort> port_;
  bool ready_ = false;
  StatusDisplay* display_ = nullptr;
  // Fixed-size state: following the notes costs no allocation per message.
  std::array<std::bitset<128>, kChannels> notesOn_{};
  std::bitset<kChannels> sustainOn_;
  std::bitset<kChannels> channelsUsed_;
  bool refusalShown_ = false;  // a "refuses messages" problem is shown
  std::string portProblemShown_;
  bool releaseAtNextWatch_ = false;
  std::array<std::uint8_t, 3> lastMessage_{};
  std::size_t lastLength_ = 0;
  bool lastDelivered_ = false;
  std::uint64_t messagesHanded_ = 0;
  std::function<void()> sentListener_;
  std::function<void(bool)> sourceListener_;
  void setReady(bool ready);  // the service is back: the notes it lost go at the next watch
};

}  // namespace vantora
