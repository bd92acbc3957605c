#include "bridge/AlsaMidiPort.h"

#include <rtmidi/RtMidi.h>
#include <unistd.h>

namespace vantora {
namespace {

void onRtMidiError(RtMidiError::Type type, const std::string&, void* userData) {
  if (type == RtMidiError::DEBUG_WARNING) return;
  static_cast<AlsaMidiPort*>(userData)->noteError();
}

}  // namespace

AlsaMidiPort::AlsaMidiPort() = default;
AlsaMidiPort::~AlsaMidiPort() = default;

bool AlsaMidiPort::sequencerPresent() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

bool AlsaMidiPort::open(const std::string& clientName, const std::string& sourceName) {
  out_.reset();
  errorSeen_ = false;
  // alsa-lib and RtMidi print their own lines when the device is missing; the caller says it better.
  if (!sequencerPresent()) return false;
  std::unique_ptr<RtMidiOut> out;
  try {
    // The ALSA backend throws from its constructor when the sequencer cannot be opened.
    out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, clientName);
    if (out->getCurrentApi() != RtMidi::LINUX_ALSA) return false;  // the library was built without it
    out->setErrorCallback(&onRtMidiError, this);
    out->openVirtualPort(sourceName);
    if (errorSeen_) return false;
  } catch (...) {
    return false;
  }
  out_ = std::move(out);
  return true;
}

int AlsaMidiPort::send(const std::uint8_t* bytes, std::size_t length) {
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
