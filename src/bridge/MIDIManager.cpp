#include "bridge/MIDIManager.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "bridge/StatusDisplay.h"
#include "bridge/UserTexts.h"
#include "diagnostics/Diagnostics.h"
#include "services/Debug.h"

namespace vantora {
namespace {

constexpr std::int64_t kChannelMax = 15;
constexpr std::int64_t kDataMax = 127;
constexpr std::int64_t kPitchBendMax = 16383;
constexpr std::uint8_t kSustain = 64;
constexpr std::uint8_t kAllNotesOff = 123;

bool inRange(std::int64_t value, std::int64_t max) { return value >= 0 && value <= max; }

// A value the MIDI stream cannot carry is dropped whole: sending it unmasked would
// turn it into another message (a data byte above 127 reads as a new status byte).
void logDropped(const char* kind, const char* name1, std::int64_t value1, const char* name2,
                std::int64_t value2, const char* name3 = nullptr, std::int64_t value3 = 0) {
  if (!Debug::debugMode) return;
  std::string text = std::string("MIDI DROPPED   |   ") + kind + " " + name1 + " " + std::to_string(value1) +
                     " " + name2 + " " + std::to_string(value2);
  if (name3 != nullptr) text += std::string(" ") + name3 + " " + std::to_string(value3);
  Debug::log(text);
}

}  // namespace

MIDIManager::MIDIManager(std::unique_ptr<MidiPort> port) : port_(std::move(port)) {}

MIDIManager::~MIDIManager() = default;

void MIDIManager::setActivityListener(std::function<void()> sent, std::function<void(bool)> sourceAvailable) {
  sentListener_ = std::move(sent);
  sourceListener_ = std::move(sourceAvailable);
  if (sourceListener_) sourceListener_(ready_);
}

void MIDIManager::setReady(bool ready) {
  ready_ = ready;
  if (sourceListener_) sourceListener_(ready);
}

void MIDIManager::setup() {
  setReady(port_ != nullptr && port_->open(kClientName, kSourceName));
  if (!ready_) showPortProblem();
}

bool MIDIManager::isReady() const { return ready_; }

std::string MIDIManager::backendName() const { return port_ ? port_->backendName() : std::string(); }

void MIDIManager::deliver(const std::uint8_t* bytes, std::size_t length) {
  int status = ready_ ? port_->send(bytes, length) : kMidiStatusNoSource;
  lastLength_ = length < lastMessage_.size() ? length : lastMessage_.size();
  std::copy_n(bytes, lastLength_, lastMessage_.begin());
  lastDelivered_ = status == 0;
  ++messagesHanded_;
  if (status == 0) {
    track(bytes);
    if (sentListener_) sentListener_();
    if (refusalShown_) showProblem("");
    refusalShown_ = false;
    return;
  }
  // The service is there but refuses (the ALSA sequencer reports an error): the user hears
  // nothing, so the menu says it until a message goes through again.
  if (status != kMidiStatusNoSource && !refusalShown_) {
    refusalShown_ = true;
    const std::string backend = port_->backendName().empty() ? "MIDI" : port_->backendName();
    showProblem(midiRefusesProblem(backend, status));
  }
  // While there is no source every note fails: the sink's budget lets a few lines a second
  // tell it, and counts the rest.
  Diagnostics::line(DiagnosticStream::Out, "bad status",
                    "bad status " + std::to_string(status) + " receiving msg");
}

void MIDIManager::track(const std::uint8_t* bytes) {
  const int channel = bytes[0] & 0x0F;
  channelsUsed_.set(channel);
  switch (bytes[0] & 0xF0) {
    case 0x90:
      // A note-on with velocity 0 is a note-off.
      notesOn_[channel].set(bytes[1], bytes[2] != 0);
      break;
    case 0x80:
      notesOn_[channel].reset(bytes[1]);
      break;
    case 0xB0:
      if (bytes[1] == kSustain) sustainOn_.set(channel, bytes[2] > 63);
      if (bytes[1] == kAllNotesOff) notesOn_[channel].reset();
      break;
    default:
      break;
  }
}

bool MIDIManager::isNoteOn(int channel, int note) const {
  return channel >= 0 && channel < kChannels && note >= 0 && note < 128 && notesOn_[channel].test(note);
}

void MIDIManager::releaseHeldNotes() {
  // Without a source the note-offs cannot go out: the notes stay listed, and are released
  // once the service is back (a synth that outlived a JACK server still holds them).
  if (!ready_) return;
  for (int channel = 0; channel < kChannels; ++channel) {
    const std::bitset<128> held = notesOn_[channel];
    for (int note = 0; held.any() && note < 128; ++note) {
      if (held.test(note)) sendNoteOff(channel, note, 0);
    }
    if (sustainOn_.test(channel)) sendControlChange(channel, kSustain, 0);
    // Released even where a send failed: a note the service did not take is not sounding.
    notesOn_[channel].reset();
    sustainOn_.reset(channel);
  }
}

void MIDIManager::allNotesOff() {
  releaseHeldNotes();
  for (int channel = 0; channel < kChannels; ++channel) {
    if (channelsUsed_.test(channel)) sendControlChange(channel, kAllNotesOff, 0);
  }
}

void MIDIManager::showProblem(const std::string& text) {
  if (display_ != nullptr) display_->showProblem("midi", text);
}

void MIDIManager::showPortProblem() {
  const std::string text = portProblem();
  if (text.empty() || text == portProblemShown_) return;
  portProblemShown_ = text;
  showProblem(text);
}

void MIDIManager::watchService() {
  if (!port_) return;
  const std::string backend = port_->backendName().empty() ? "MIDI" : port_->backendName();
  switch (port_->watch()) {
    case MidiServiceChange::None:
      if (!ready_) showPortProblem();  // a retry that failed may know why
      if (ready_ && releaseAtNextWatch_) releaseHeldNotes();
      releaseAtNextWatch_ = false;
      return;
    case MidiServiceChange::Lost:
      setReady(false);
      releaseAtNextWatch_ = false;
      portProblemShown_.clear();
      // The notes still on stay listed: they are released once the service is back.
      Diagnostics::write(DiagnosticStream::Err, midiServerStoppedLine(backend));
      showProblem(midiServerStoppedProblem(backend));
      return;
    case MidiServiceChange::Restored:
      setReady(true);
      portProblemShown_.clear();
      Diagnostics::write(DiagnosticStream::Err, midiServerBackLine(backend));
      showProblem("");
      // A note-off sent now could fall into a cycle before the restored connections carry it.
      releaseAtNextWatch_ = true;
      return;
  }
}

void MIDIManager::sendThreeBytes(std::uint8_t base, const char* kind, const char* name1, const char* name2,
                                 std::int64_t channel, std::int64_t data1, std::int64_t data2) {
  if (!inRange(channel, kChannelMax) || !inRange(data1, kDataMax) || !inRange(data2, kDataMax)) {
    logDropped(kind, "channel", channel, name1, data1, name2, data2);
    return;
  }
  const std::array<std::uint8_t, 3> bytes = {static_cast<std::uint8_t>(base + channel),
                                             static_cast<std::uint8_t>(data1),
                                             static_cast<std::uint8_t>(data2)};
  deliver(bytes.data(), bytes.size());
}

void MIDIManager::sendNoteOn(std::int64_t channel, std::int64_t note, std::int64_t velocity) {
  sendThreeBytes(0x90, "note_on", "note", "velocity", channel, note, velocity);
}

void MIDIManager::sendNoteOff(std::int64_t channel, std::int64_t note, std::int64_t velocity) {
  sendThreeBytes(0x80, "note_off", "note", "velocity", channel, note, velocity);
}

void MIDIManager::sendPolyphonicPressure(std::int64_t channel, std::int64_t note, std::int64_t pressure) {
  sendThreeBytes(0xA0, "polyphonic_pressure", "note", "pressure", channel, note, pressure);
}

void MIDIManager::sendControlChange(std::int64_t channel, std::int64_t controller, std::int64_t value) {
  sendThreeBytes(0xB0, "control_change", "controller", "value", channel, controller, value);
}

void MIDIManager::sendChannelPressure(std::int64_t channel, std::int64_t pressure) {
  if (!inRange(channel, kChannelMax) || !inRange(pressure, kDataMax)) {
    logDropped("channel_pressure", "channel", channel, "pressure", pressure);
    return;
  }
  const std::array<std::uint8_t, 2> bytes = {static_cast<std::uint8_t>(0xD0 + channel),
                                             static_cast<std::uint8_t>(pressure)};
  deliver(bytes.data(), bytes.size());
}

void MIDIManager::sendPitchBend(std::int64_t channel, std::int64_t value) {
  if (!inRange(channel, kChannelMax) || !inRange(value, kPitchBendMax)) {
    logDropped("pitch_bend", "channel", channel, "value", value);
    return;
  }
  const std::array<std::uint8_t, 3> bytes = {static_cast<std::uint8_t>(0xE0 + channel),
                                             static_cast<std::uint8_t>(value & 0x7F),
                                             static_cast<std::uint8_t>((value >> 7) & 0x7F)};
  deliver(bytes.data(), bytes.size());
}

}  // namespace vantora
