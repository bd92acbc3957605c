#pragma once
// Where the connection status line is shown: the tray menu, the fallback window,
// or a line on standard output in a headless run.

#include <string>

namespace vantora {

inline constexpr const char* kStatusReady = "STATUS: Ready to connect";
inline constexpr const char* kStatusConnected = "STATUS: Connected!";
inline constexpr const char* kStatusDisconnected = "STATUS: Disconnected...";

class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;
  // Called on the main thread at every tick of the check timer, changed or not.
  virtual void setConnectionStatus(const std::string& title) = 0;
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
