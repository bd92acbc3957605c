/*
 * Builds the bridge and starts it, then turns what the start found into lines for the user. The
 * constructor passes the MIDI port into a MIDIManager, that manager into an OSCMessagesManager,
 * and that into the OSCHandler, and keeps only a raw pointer to the MIDIManager. start() binds the
 * three endpoints, hands them to the handler, starts a once-a-second MIDI watch and fills a
 * BridgeStartReport, whose problem lines it writes to standard error. The destructor stops the
 * watch and releases held notes before it drops the handler, which owns the manager.
 */
#include "bridge/BridgeRuntime.h"

#include <algorithm>

#include "bridge/MIDIManager.h"
#include "bridge/MidiBackendChoice.h"
#include "bridge/OSCHandler.h"
#include "bridge/OSCMessagesManager.h"
#include "diagnostics/Diagnostics.h"
#include "services/IPManager.h"

namespace vantora {

// A problem the port can explain wins over the generic missing-source line. The generic line names
// the backend only when --midi chose it.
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

std::vector<std::string> BridgeStartReport::addressLines(const std::string& noAddressLine) const {
  // ip.txt is read untrimmed for the controller; the user only needs the address itself.
  auto trimmed = [](const std::string& text) {
    const char* blank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos) return std::string();
    // The length is last minus first plus one: for "  ab " first is 2 and last is 3, which gives
    // "ab".
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
  };
  const std::string own = ownAddress ? trimmed(*ownAddress) : std::string();
  if (own.empty()) return {noAddressLine};
  // Only an unbound port from the controller changes the first line. An unbound local port leaves
  // it as connectToLine.
  const auto controllerSide =
      std::find_if(unboundPorts.begin(), unboundPorts.end(),
                   [](const UnboundPort& unbound) { return unbound.role == kFromTheControllerRole; });
  std::vector<std::string> lines{controllerSide == unboundPorts.end()
                                     ? connectToLine(own)
                                     : connectOncePortFreeLine(own, controllerSide->port)};
  for (const InterfaceAddress& other : interfaces) {
    // An interface with the same address as the first line is skipped, so it is not listed twice.
    if (other.address != own) lines.push_back(orToLine(other.address, other.name));
  }
  return lines;
}

BridgeRuntime::BridgeRuntime(MainQueue& queue, BridgeConfig config, std::unique_ptr<MidiPort> midiPort)
    : queue_(queue), config_(std::move(config)) {
  // The one place where the --midi choice becomes a port.
  if (!midiPort) midiPort = makeMidiPort(config_.midiBackend);
  auto midiManager = std::make_unique<MIDIManager>(std::move(midiPort));
  // This pointer stays valid only while oscHandler_ lives, because the handler's manager owns the
  // MIDIManager.
  midiManager_ = midiManager.get();
  oscHandler_ = std::make_unique<OSCHandler>(
      std::make_unique<OSCMessagesManager>(queue_, config_, std::move(midiManager)));
  oscHandler_->setTrafficMonitor(&trafficMonitor_);
}

BridgeRuntime::~BridgeRuntime() {
  // The watch stops first, so watchService cannot run during teardown. Notes are released while
  // the manager still exists, and the handler goes last.
  midiWatch_.reset();
  // Quit and SIGTERM/SIGINT end here: no note may keep sounding once the source is gone.
  midiManager_->releaseHeldNotes();
  oscHandler_.reset();
}

BridgeStartReport BridgeRuntime::start(StatusDisplay* appDelegate) {
  midiManager_->setStatusDisplay(appDelegate);
  // Bound here; what arrives is delivered once each keeper has started its server, the
  // local side before the controller side.
  BridgeEndpoints endpoints{
      std::make_unique<OSCServer>(queue_, std::string(), config_.controllerServerPort),
      std::make_unique<OSCClient>(config_.localClientAddress, config_.localClientPort),
      std::make_unique<OSCServer>(queue_, config_.localServerAddress, config_.localServerPort)};
  oscHandler_->start(appDelegate, std::move(endpoints));
  // The lambda captures this. It is safe only because the destructor resets midiWatch_ before the
  // manager goes away.
  midiWatch_ = queue_.startRepeating(1.0, [this] { midiManager_->watchService(); });

  BridgeStartReport report;
  report.midiSourceReady = midiManager_->isReady();
  report.midiBackend = midiManager_->backendName();
  report.midiBackendChosen = config_.midiBackend != MidiBackend::Auto;
  if (!report.midiSourceReady) report.midiProblem = midiManager_->portProblem();
  // The controller entry comes first, so unboundPorts keeps the controller-first order. A server
  // that is null adds no entry.
  const std::pair<const OSCServer*, const char*> servers[] = {
      {oscHandler_->server(), kFromTheControllerRole},
      {oscHandler_->oscMessagesManager().localServer(), kFromTheLocalPeerRole}};
  for (const auto& [server, role] : servers) {
    if (server != nullptr && !server->isOpen()) report.unboundPorts.push_back({server->port(), role});
  }
  report.ownAddress = IPManager::getIPAddress();
  report.interfaces = IPManager::acceptedAddresses();

  for (const std::string& line : report.problemLines()) Diagnostics::write(DiagnosticStream::Err, line);
  return report;
}

}  // namespace vantora
