#include "bridge/MidiBackendChoice.h"

#include "bridge/AlsaMidiPort.h"
#include "bridge/JackMidiPort.h"

namespace vantora {

std::optional<MidiBackend> parseMidiBackend(std::string_view text) {
  if (text == "auto") return MidiBackend::Auto;
  if (text == "alsa") return MidiBackend::Alsa;
  if (text == "jack") return MidiBackend::Jack;
  return std::nullopt;
}

std::unique_ptr<MidiPort> makeMidiPort(MidiBackend backend) {
  // Without a sound kernel there is no sequencer device; JACK carries MIDI then.
  const bool jack =
      backend == MidiBackend::Jack || (backend == MidiBackend::Auto && !AlsaMidiPort::sequencerPresent());
  if (jack) return std::make_unique<JackMidiPort>();
  return std::make_unique<AlsaMidiPort>();
}

}  // namespace vantora
