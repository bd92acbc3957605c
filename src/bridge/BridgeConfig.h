#pragma once
// Endpoints and clock of the bridge. The program uses the defaults; tests use
// ephemeral ports and a fake clock.

#include <cstdint>
#include <functional>
#include <string>

#include "bridge/MidiBackendChoice.h"

namespace vantora {

struct BridgeConfig {
  std::int64_t controllerServerPort = 9003;      // from the controller, all interfaces
  std::int64_t controllerClientPort = 9002;      // to the controller
  std::int64_t localServerPort = 9005;           // from the local peer
  std::string localServerAddress = "127.0.0.1";  // the local peer is on this computer
  std::int64_t localClientPort = 9004;           // to the local peer
  std::string localClientAddress = "127.0.0.1";
  // Wall clock in seconds (any epoch); the connection rule compares differences only.
  std::function<double()> now;                  // empty: the system wall clock
  MidiBackend midiBackend = MidiBackend::Auto;  // the service of the platform MIDI port
};

}  // namespace vantora
