#include "bridge/RtMidiPort.h"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#if defined(VANTORA_HAVE_JACK)
#include <jack/jack.h>

#include "bridge/JackMidiPort.h"
#endif

namespace vantora {

static bool alsaSequencerPresent() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

std::optional<MidiBackend> parseMidiBackend(std::string_view text) {
  if (text == "auto") return MidiBackend::Auto;
  if (text == "alsa") return MidiBackend::Alsa;
  if (text == "jack") return MidiBackend::Jack;
  return std::nullopt;
}

std::unique_ptr<MidiPort> makePlatformMidiPort(MidiBackend backend) {
#if defined(VANTORA_HAVE_JACK)
  // Without a sound kernel there is no sequencer device; JACK carries MIDI then.
  if (backend == MidiBackend::Jack || (backend == MidiBackend::Auto && !alsaSequencerPresent())) {
    return std::make_unique<JackMidiPort>();
  }
#endif
  return std::make_unique<RtMidiPort>(backend);
}

namespace {

void onRtMidiError(RtMidiError::Type type, const std::string&, void* userData) {
  if (type == RtMidiError::DEBUG_WARNING) return;
  static_cast<RtMidiPort*>(userData)->noteError();
}

RtMidi::Api platformApi(MidiBackend backend) {
#if defined(__APPLE__)
  (void)backend;
  return RtMidi::MACOSX_CORE;
#else
  if (backend == MidiBackend::Alsa) return RtMidi::LINUX_ALSA;
  if (backend == MidiBackend::Jack) return RtMidi::UNIX_JACK;
  return alsaSequencerPresent() ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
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

RtMidiPort::RtMidiPort(MidiBackend backend) : backend_(backend) {}
RtMidiPort::~RtMidiPort() = default;

bool RtMidiPort::open(const std::string& clientName, const std::string& sourceName) {
  out_.reset();
  errorSeen_ = false;
  RtMidi::Api api = platformApi(backend_);
  if (api == RtMidi::UNIX_JACK && !jackServerAnswers()) return false;
#if !defined(__APPLE__)
  // alsa-lib and RtMidi print their own lines when the device is missing; the caller says it better.
  if (api == RtMidi::LINUX_ALSA && !alsaSequencerPresent()) return false;
#endif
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

std::string RtMidiPort::backendName() const {
  switch (platformApi(backend_)) {
    case RtMidi::LINUX_ALSA:
      return "ALSA";
    case RtMidi::UNIX_JACK:
      return "JACK";
    case RtMidi::MACOSX_CORE:
      return "CoreMIDI";
    default:
      return {};
  }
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
