#pragma once
// Which MIDI service carries "Vantora Studio": the --midi choice, and the port it makes.

#include <memory>
#include <optional>
#include <string_view>

#include "bridge/MidiPort.h"

namespace vantora {

enum class MidiBackend {
  Auto,  // the ALSA sequencer where the machine has one, JACK otherwise
  Alsa,
  Jack,
};

std::optional<MidiBackend> parseMidiBackend(std::string_view text);  // "auto", "alsa", "jack"
// The port for that service, unopened; Auto picks it now, from what the machine offers.
std::unique_ptr<MidiPort> makeMidiPort(MidiBackend backend);

}  // namespace vantora
