#pragma once
// The running bridge as one object: the tray and the headless run both create it, start it
// and only present what its start reports. It makes every bridge object and hands each its
// collaborators: the MIDI port to the MIDIManager, the MIDIManager to the OSCMessagesManager,
// the manager to the OSCHandler, and at start the endpoints to the handler and the manager.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeConfig.h"
#include "bridge/MidiPort.h"
#include "bridge/StatusDisplay.h"
#include "bridge/TrafficMonitor.h"
#include "bridge/UserTexts.h"
#include "net/MainQueue.h"
#include "services/IPManager.h"

namespace vantora {

class OSCHandler;
class MIDIManager;

// A bridge port that could not be bound, and whose traffic it was for.
struct UnboundPort {
  std::int64_t port = 0;
  std::string role;  // kFromTheControllerRole or kFromTheLocalPeerRole
};

// What the shells need to know once the bridge has started.
struct BridgeStartReport {
  bool midiSourceReady = false;
  std::string midiBackend;                   // the MIDI service in use: "ALSA", "JACK"
  bool midiBackendChosen = false;            // named with --midi rather than picked by auto
  std::string midiProblem;                   // why there is no source, when the port knows
  std::vector<UnboundPort> unboundPorts;     // controller side first
  std::optional<std::string> ownAddress;     // IPManager::getIPAddress at start
  std::vector<InterfaceAddress> interfaces;  // every accepted interface at start

  // One line for standard error per problem, MIDI first, then each unbound port.
  std::vector<std::string> problemLines() const;
  // Where the user points Vantora Studio: "Connect Vantora Studio to <address>", then one line per
  // further accepted interface; or one line saying that no address was found.
  // While the port from the controller is held by another program, the first line says that
  // the address works once the port is free. noAddressLine: what to say when none was found.
  std::vector<std::string> addressLines(const std::string& noAddressLine = kNoAddressLine) const;
};

class BridgeRuntime {
 public:
  // midiPort: the MIDI service (nullptr: the port for config.midiBackend). Nothing is opened
  // until start().
  BridgeRuntime(MainQueue& queue, BridgeConfig config = {}, std::unique_ptr<MidiPort> midiPort = nullptr);
  // Releases the notes still on, then stops reading the sockets and closes them before
  // anything their delegates call goes away.
  ~BridgeRuntime();
  BridgeRuntime(const BridgeRuntime&) = delete;
  BridgeRuntime& operator=(const BridgeRuntime&) = delete;

  // Binds the endpoints, starts the handler with them and appDelegate (nullptr: no status
  // shown), looks up the computer's address, and prints the report's problem lines on
  // standard error. The logging switch (Debug::debugMode) is the caller's to set first.
  BridgeStartReport start(StatusDisplay* appDelegate);

  OSCHandler& oscHandler() { return *oscHandler_; }
  // The live monitor's lines; nothing is recorded until a window opens it.
  TrafficMonitor& trafficMonitor() { return trafficMonitor_; }
  MIDIManager& midiManager() { return *midiManager_; }

 private:
  MainQueue& queue_;
  BridgeConfig config_;
  TrafficMonitor trafficMonitor_;       // outlives the handler, which tells it what passes
  MIDIManager* midiManager_ = nullptr;  // owned by the handler's manager
  std::unique_ptr<OSCHandler> oscHandler_;
  std::unique_ptr<RepeatingTimer> midiWatch_;  // once a second: is the MIDI service still there?
};

}  // namespace vantora
