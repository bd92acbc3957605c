#include "bridge/BridgeRuntime.h"

#include <cstdio>

#include "bridge/MIDIManager.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
#include "diagnostics/Diagnostics.h"
#include "services/Debug.h"
#include "services/IPManager.h"

namespace vantora {

std::string portInUseLine(std::int64_t port) {
  return "vantora-desktop: UDP port " + std::to_string(port) +
         " could not be opened (is another copy of Vantora Desktop running, or another program using "
         "it?); quit the other program and start again.";
}

std::string midiSourceMissingLine() {
  return "vantora-desktop: the MIDI source \"Vantora Studio\" could not be created (no ALSA "
         "sequencer and no JACK server running?); start one and start Vantora Desktop again.";
}

std::string midiSourceMissingLine(const std::string& backend) {
  const std::string why =
      backend == "ALSA" ? "no ALSA sequencer at /dev/snd/seq?" : "no " + backend + " server running?";
  return "vantora-desktop: the MIDI source \"Vantora Studio\" could not be created on " + backend + " (" +
         why + "); start it, or choose another with --midi=auto|alsa|jack, and start Vantora Desktop again.";
}

std::string midiSourceLine(const std::string& backend) {
  return backend.empty() ? "MIDI: Vantora Studio" : "MIDI: Vantora Studio (" + backend + ")";
}

std::vector<std::string> BridgeStartReport::problemLines() const {
  std::vector<std::string> lines;
  if (!midiSourceReady && !midiProblem.empty()) {
    lines.push_back("vantora-desktop: " + midiProblem);
  } else if (!midiSourceReady) {
    lines.push_back(midiBackendChosen ? midiSourceMissingLine(midiBackend) : midiSourceMissingLine());
  }
  for (const UnboundPort& unbound : unboundPorts) lines.push_back(portInUseLine(unbound.port));
  return lines;
}

std::vector<std::string> BridgeStartReport::addressLines() const {
  // ip.txt is read untrimmed for the controller; the user only needs the address itself.
  auto trimmed = [](const std::string& text) {
    const char* blank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
  };
  const std::string own = ownAddress ? trimmed(*ownAddress) : std::string();
  if (own.empty()) return {kNoAddressLine};
  std::vector<std::string> lines{"Connect Vantora Studio to " + own};
  for (const InterfaceAddress& other : interfaces) {
    if (other.address != own) lines.push_back("or to " + other.address + " (" + other.name + ")");
  }
  return lines;
}

BridgeRuntime::BridgeRuntime(MainQueue& queue, BridgeConfig config, std::unique_ptr<MidiPort> midiPort)
    : queue_(queue), midiBackend_(config.midiBackend) {
  if (!midiPort) midiPort = makePlatformMidiPort(midiBackend_);
  oscHandler_ = std::make_unique<OSCHandler>(queue, std::move(config), std::move(midiPort));
}

BridgeRuntime::~BridgeRuntime() {
  midiWatch_.reset();
  // Quit and SIGTERM/SIGINT end here: no note may keep sounding once the source is gone.
  oscHandler_->midiManager().releaseHeldNotes();
  oscHandler_.reset();
}

MIDIManager& BridgeRuntime::midiManager() { return oscHandler_->midiManager(); }

BridgeStartReport BridgeRuntime::start(StatusDisplay* appDelegate, bool debugMode) {
  // Logging is collected only when the user asked for it, from the first line on.
  Debug::debugMode = debugMode;
  oscHandler_->midiManager().setStatusDisplay(appDelegate);
  oscHandler_->start(appDelegate);
  midiWatch_ = queue_.startRepeating(1.0, [this] { oscHandler_->midiManager().watchService(); });

  BridgeStartReport report;
  report.midiSourceReady = oscHandler_->midiManager().isReady();
  report.midiBackend = oscHandler_->midiManager().backendName();
  report.midiBackendChosen = midiBackend_ != MidiBackend::Auto;
  if (!report.midiSourceReady) report.midiProblem = oscHandler_->midiManager().portProblem();
  const std::pair<const OSCServer*, const char*> servers[] = {
      {oscHandler_->server(), "from the controller"},
      {oscHandler_->oscMessagesManager().localServer(), "from the local peer"}};
  for (const auto& [server, role] : servers) {
    if (server != nullptr && !server->isOpen()) report.unboundPorts.push_back({server->port(), role});
  }
  report.ownAddress = IPManager::getIPAddress();
  report.interfaces = IPManager::acceptedAddresses();

  for (const std::string& line : report.problemLines()) Diagnostics::write(DiagnosticStream::Err, line);
  return report;
}

}  // namespace vantora
