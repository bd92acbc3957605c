#include "bridge/MIDIManager.h"

#include <array>
#include <cstdio>
#include <string>

#include "bridge/RtMidiPort.h"
#include "services/Debug.h"

namespace vantora {
namespace {

constexpr std::int64_t kChannelMax = 15;
constexpr std::int64_t kDataMax = 127;
constexpr std::int64_t kPitchBendMax = 16383;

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

MIDIManager::MIDIManager() : MIDIManager(std::make_unique<RtMidiPort>()) {}

MIDIManager::MIDIManager(std::unique_ptr<MidiPort> port) : port_(std::move(port)) {}

MIDIManager::~MIDIManager() = default;

void MIDIManager::setup() { ready_ = port_ != nullptr && port_->open(kClientName, kSourceName); }

bool MIDIManager::isReady() const { return ready_; }

void MIDIManager::deliver(const std::uint8_t* bytes, std::size_t length) {
  int status = ready_ ? port_->send(bytes, length) : kMidiStatusNoSource;
  if (status != 0) {
    std::printf("bad status %d receiving msg\n", status);
    std::fflush(stdout);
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
