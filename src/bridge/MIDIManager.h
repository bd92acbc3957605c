#pragma once
// The desktop's only MIDI output: one virtual source "Vantora Studio", single
// channel messages delivered at once. Main thread only.

#include <cstdint>
#include <memory>

#include "bridge/MidiPort.h"

namespace vantora {

class MIDIManager {
 public:
  static constexpr const char* kClientName = "voz.ezuvararadezar.odezerivir";
  static constexpr const char* kSourceName = "Vantora Studio";

  MIDIManager();  // the platform port (RtMidi: ALSA sequencer, else JACK)
  explicit MIDIManager(std::unique_ptr<MidiPort> port);
  ~MIDIManager();

  void setup();  // creates the client and the virtual source; failures are remembered, not thrown
  bool isReady() const;

  void sendNoteOn(std::int64_t channel, std::int64_t note, std::int64_t velocity);
  void sendNoteOff(std::int64_t channel, std::int64_t note, std::int64_t velocity);
  void sendPolyphonicPressure(std::int64_t channel, std::int64_t note, std::int64_t pressure);
  void sendControlChange(std::int64_t channel, std::int64_t controller, std::int64_t value);
  void sendChannelPressure(std::int64_t channel, std::int64_t pressure);
  void sendPitchBend(std::int64_t channel, std::int64_t value);

 private:
  void sendThreeBytes(std::uint8_t base, const char* kind, const char* name1, const char* name2,
                      std::int64_t channel, std::int64_t data1, std::int64_t data2);
  // Hands the bytes to the port; a failure prints "bad status N receiving msg".
  void deliver(const std::uint8_t* bytes, std::size_t length);

  std::unique_ptr<MidiPort> port_;
  bool ready_ = false;
};

}  // namespace vantora
