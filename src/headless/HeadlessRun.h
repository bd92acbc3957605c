#pragma once
// The bridge without a window: a plain epoll loop, the connection status as
// lines on standard output, and a clean stop on SIGINT or SIGTERM.

#include <map>
#include <string>

#include "bridge/NetworkQuality.h"
#include "bridge/ProgramOptions.h"
#include "bridge/StatusDisplay.h"

namespace vantora {

// Prints the status line on standard output, once at creation ("STATUS: Ready to connect")
// and then only when it changes; the check timer sets the same status every second. Lines go
// through the diagnostics sink without a budget: none is lost to a rate, and a full pipe
// never holds up the main thread.
class PrintingStatusDisplay final : public StatusDisplay {
 public:
  PrintingStatusDisplay();
  void setConnectionStatus(ConnectionStatus status) override;
  // One line when a source's problem appears or changes, and "Resolved: ..." when it clears.
  void showProblem(const std::string& source, const std::string& text) override;
  // The network line when it first appears, then on a change of state or of its figure by
  // more than half, at most once every 5 s; a change held back prints at a later call.
  void showNetwork(const std::optional<NetworkReading>& reading, const std::string& hint) override;
  ConnectionStatus shown() const { return shown_; }

 private:
  void print(const std::string& title);
  ConnectionStatus shown_ = ConnectionStatus::Ready;
  NetworkLinePrinter networkPrinter_;
  std::map<std::string, std::string> problems_;
};

class SingleInstance;

// Runs the bridge until SIGINT or SIGTERM; returns the process exit code. instance: the
// lock of the one running copy, whose show requests it answers (may be nullptr).
int runHeadless(int argc, char** argv, const ProgramOptions& options, SingleInstance* instance = nullptr);

}  // namespace vantora
