#pragma once
// Where the connection status and the network line are shown: the tray menu, the fallback
// window, or lines on standard output in a headless run.

#include <optional>
#include <string>

#include "bridge/ConnectionStatus.h"
#include "bridge/NetworkQuality.h"

namespace vantora {

class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;
  // Called on the main thread at every tick of the check timer, changed or not. The text
  // shown for it is connectionStatusText(status).
  virtual void setConnectionStatus(ConnectionStatus status) = 0;
  // A problem the user should see beside the status (a port that could not be bound, the MIDI
  // service gone), keyed by its source so that each can be replaced or cleared on its own.
  // An empty text clears that source's problem. Main thread. Displays that show no problems
  // may ignore it.
  virtual void showProblem(const std::string& source, const std::string& text) {
    (void)source;
    (void)text;
  }
  // The network line under the status (nothing: no line), with its one-line hint (empty when
  // there is none). Called on the main thread after every accepted check and every tick, so a
  // display that holds a change back can show it at a later call.
  virtual void showNetwork(const std::optional<NetworkReading>& reading, const std::string& hint) {
    (void)reading;
    (void)hint;
  }
};

}  // namespace vantora
