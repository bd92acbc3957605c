#pragma once
// The seam between MIDIManager and the platform's MIDI service: a named client with
// one virtual source, and immediate delivery of a few MIDI bytes from it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantora {

// Statuses of a failed send, printed as "bad status N receiving msg".
inline constexpr int kMidiStatusNoSource = -1;  // setup failed or never ran: there is no source
inline constexpr int kMidiStatusRefused = -2;   // the MIDI service refused the message

class MidiPort {
 public:
  virtual ~MidiPort() = default;
  // Creates the client and its virtual source. false when the platform refused; never throws.
  virtual bool open(const std::string& clientName, const std::string& sourceName) = 0;
  // Delivers the bytes at once. 0 on success, a non-zero status otherwise; never throws.
  // Must not allocate on success.
  virtual int send(const std::uint8_t* bytes, std::size_t length) = 0;
};

}  // namespace vantora
