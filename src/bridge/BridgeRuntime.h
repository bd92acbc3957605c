#pragma once
// The running bridge as one object: the tray and the headless run both create it, start it
// and only present what its start reports. It owns the OSCHandler, which creates the rest.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeConfig.h"
#include "bridge/MidiPort.h"
#include "bridge/StatusDisplay.h"
#include "net/MainQueue.h"
#include "services/IPManager.h"

namespace vantora {

class OSCHandler;
class MIDIManager;

// A bridge port that could not be bound, and whose traffic it was for.
struct UnboundPort {
  std::int64_t port = 0;
  std::string role;  // "from the controller", "from the local peer"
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
  std::vector<std::string> addressLines() const;
};

// The line that tells the user a bridge port could not be opened.
std::string portInUseLine(std::int64_t port);
// The address line when no address was found; the guide's ip.txt section tells what to do.
inline constexpr const char* kNoAddressLine =
    "No network address found: see \"ip.txt\" in the guide (Documentation)";
// The line that tells the user the MIDI source could not be created.
std::string midiSourceMissingLine();
// The same for a service the user chose: "ALSA" or "JACK".
std::string midiSourceMissingLine(const std::string& backend);
// The source and the service that carries it, as the menu and the headless run show it.
std::string midiSourceLine(const std::string& backend);

class BridgeRuntime {
 public:
  // midiPort: the MIDI service (nullptr: the platform port). Nothing is opened until start().
  BridgeRuntime(MainQueue& queue, BridgeConfig config = {}, std::unique_ptr<MidiPort> midiPort = nullptr);
  // Releases the notes still on, then stops the receive loops and closes the sockets
  // before anything they call goes away.
  ~BridgeRuntime();
  BridgeRuntime(const BridgeRuntime&) = delete;
  BridgeRuntime& operator=(const BridgeRuntime&) = delete;

  // Sets the logging switch, starts the handler with appDelegate (nullptr: no status shown),
  // looks up the computer's address, and prints the report's problem lines on standard error.
  BridgeStartReport start(StatusDisplay* appDelegate, bool debugMode);

  OSCHandler& oscHandler() { return *oscHandler_; }
  MIDIManager& midiManager();

 private:
  MainQueue& queue_;
  MidiBackend midiBackend_;
  std::unique_ptr<OSCHandler> oscHandler_;
  std::unique_ptr<RepeatingTimer> midiWatch_;  // once a second: is the MIDI service still there?
};

}  // namespace vantora
