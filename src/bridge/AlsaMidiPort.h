#pragma once
// The MIDI port on the ALSA sequencer, through RtMidi.

#include <memory>
#include <string>

#include "bridge/MidiPort.h"

class RtMidiOut;

namespace vantora {

class AlsaMidiPort final : public MidiPort {
 public:
  AlsaMidiPort();
  ~AlsaMidiPort() override;
  AlsaMidiPort(const AlsaMidiPort&) = delete;
  AlsaMidiPort& operator=(const AlsaMidiPort&) = delete;

  // Whether this machine has a sequencer device the program may open.
  static bool sequencerPresent();

  bool open(const std::string& clientName, const std::string& sourceName) override;
  int send(const std::uint8_t* bytes, std::size_t length) override;
  std::string backendName() const override { return "ALSA"; }

  // Set by RtMidi's error callback; RtMidi then neither prints nor throws on its own.
  void noteError() { errorSeen_ = true; }

 private:
  std::unique_ptr<RtMidiOut> out_;
  bool errorSeen_ = false;
};

}  // namespace vantora
