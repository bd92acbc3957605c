#include "bridge/RtMidiPort.h"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#if defined(VANTORA_HAVE_JACK)
#include <jack/jack.h>
#endif

namespace vantora {
namespace {

void onRtMidiError(RtMidiError::Type type, const std::string&, void* userData) {
  if (type == RtMidiError::DEBUG_WARNING) return;
  static_cast<RtMidiPort*>(userData)->noteError();
}

RtMidi::Api platformApi() {
#if defined(__APPLE__)
  return RtMidi::MACOSX_CORE;
#else
  // Without a sound kernel there is no sequencer device; JACK carries MIDI then.
  return ::access("/dev/snd/seq", R_OK | W_OK) == 0 ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
#endif
}

// RtMidi's JACK backend connects in its constructor, before an error callback can be
// set: with no server it prints a warning and leaks its buffers on every attempt.
// Asking the server first keeps a missing server a quiet, clean failure.
bool jackServerAnswers() {
#if defined(VANTORA_HAVE_JACK)
  jack_status_t status;
  jack_client_t* probe = jack_client_open("vantora-probe", JackNoStartServer, &status);
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
#else
  return true;
#endif
}

}  // namespace

RtMidiPort::RtMidiPort() = default;
RtMidiPort::~RtMidiPort() = default;

bool RtMidiPort::open(const std::string& clientName, const std::string& sourceName) {
  out_.reset();
  errorSeen_ = false;
  RtMidi::Api api = platformApi();
  if (api == RtMidi::UNIX_JACK && !jackServerAnswers()) return false;
  std::unique_ptr<RtMidiOut> out;
  try {
    // The ALSA backend throws from its constructor when the sequencer cannot be opened.
    out = std::make_unique<RtMidiOut>(api, clientName);
    if (out->getCurrentApi() != api) return false;  // the library was built without it
    out->setErrorCallback(&onRtMidiError, this);
    out->openVirtualPort(sourceName);
    if (errorSeen_) return false;
  } catch (...) {
    return false;
  }
  out_ = std::move(out);
  return true;
}

int RtMidiPort::send(const std::uint8_t* bytes, std::size_t length) {
  if (!out_) return kMidiStatusNoSource;
  errorSeen_ = false;
  try {
    out_->sendMessage(bytes, length);
  } catch (...) {
    return kMidiStatusRefused;
  }
  return errorSeen_ ? kMidiStatusRefused : 0;
}

}  // namespace vantora
