#include "bridge/BridgeRuntime.h"

#include <cstdio>

#include "bridge/MIDIManager.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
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

std::vector<std::string> BridgeStartReport::problemLines() const {
  std::vector<std::string> lines;
  if (!midiSourceReady) lines.push_back(midiSourceMissingLine());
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
    : oscHandler_(std::make_unique<OSCHandler>(queue, std::move(config), std::move(midiPort))) {}

BridgeRuntime::~BridgeRuntime() = default;

MIDIManager& BridgeRuntime::midiManager() { return oscHandler_->midiManager(); }

BridgeStartReport BridgeRuntime::start(StatusDisplay* appDelegate, bool debugMode) {
  // Logging is collected only when the user asked for it, from the first line on.
  Debug::debugMode = debugMode;
  oscHandler_->start(appDelegate);

  BridgeStartReport report;
  report.midiSourceReady = oscHandler_->midiManager().isReady();
  const std::pair<const OSCServer*, const char*> servers[] = {
      {oscHandler_->server(), "from the controller"},
      {oscHandler_->oscMessagesManager().localServer(), "from the local peer"}};
  for (const auto& [server, role] : servers) {
    if (server != nullptr && !server->isOpen()) report.unboundPorts.push_back({server->port(), role});
  }
  report.ownAddress = IPManager::getIPAddress();
  report.interfaces = IPManager::acceptedAddresses();

  for (const std::string& line : report.problemLines()) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return report;
}

}  // namespace vantora
