#pragma once
// The platform MIDI port on RtMidi: the ALSA sequencer where the machine has one,
// JACK otherwise (CoreMIDI on macOS).

#include <memory>
#include <string>

#include "bridge/MidiBackend.h"
#include "bridge/MidiPort.h"

class RtMidiOut;

namespace vantora {

class RtMidiPort final : public MidiPort {
 public:
  explicit RtMidiPort(MidiBackend backend = MidiBackend::Auto);
  ~RtMidiPort() override;
  RtMidiPort(const RtMidiPort&) = delete;
  RtMidiPort& operator=(const RtMidiPort&) = delete;

  bool open(const std::string& clientName, const std::string& sourceName) override;
  int send(const std::uint8_t* bytes, std::size_t length) override;
  std::string backendName() const override;

  // Set by RtMidi's error callback; RtMidi then neither prints nor throws on its own.
  void noteError() { errorSeen_ = true; }

 private:
  MidiBackend backend_;
  std::unique_ptr<RtMidiOut> out_;
  bool errorSeen_ = false;
};

}  // namespace vantora
