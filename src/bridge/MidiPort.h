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

// What a port learnt about its service since it was last asked.
enum class MidiServiceChange { None, Lost, Restored };

class MidiPort {
 public:
  virtual ~MidiPort() = default;
  // Creates the client and its virtual source. false when the platform refused; never throws.
  virtual bool open(const std::string& clientName, const std::string& sourceName) = 0;
  // Delivers the bytes at once. 0 on success, a non-zero status otherwise; never throws.
  // Must not allocate on success.
  virtual int send(const std::uint8_t* bytes, std::size_t length) = 0;
  // Main thread, about once a second. A port whose service can go away (a JACK server
  // stopping) notices it here and re-creates its source once the service is back.
  virtual MidiServiceChange watch() { return MidiServiceChange::None; }
  // The service's name as the user knows it ("ALSA", "JACK"); empty when there is none to tell.
  virtual std::string backendName() const { return {}; }
  // While there is no source: why, in the user's words, when the port knows more than that
  // the service is missing (a client name another program holds). Empty otherwise.
  virtual std::string problem() const { return {}; }
};

}  // namespace vantora
