#pragma once
// Where the connection status is shown: the tray menu, the fallback window,
// or a line on standard output in a headless run.

#include <string>

#include "bridge/ConnectionStatus.h"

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
};

}  // namespace vantora
