#include "headless/HeadlessRun.h"

#include <chrono>
#include <clocale>
#include <filesystem>
#include <optional>
#include <utility>

#include "bridge/BridgeRuntime.h"
#include "bridge/UserTexts.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/SignalsHeld.h"
#include "mainloop/EpollMainQueue.h"
#include "mainloop/SignalWatcher.h"
#include "services/Debug.h"
#include "services/ResourceLocator.h"
#include "services/SingleInstance.h"

namespace vantora {

PrintingStatusDisplay::PrintingStatusDisplay() { print(connectionStatusText(shown_)); }

void PrintingStatusDisplay::setConnectionStatus(ConnectionStatus status) {
  if (status == shown_) return;
  shown_ = status;
  print(connectionStatusText(status));
}

void PrintingStatusDisplay::showProblem(const std::string& source, const std::string& text) {
  auto found = problems_.find(source);
  if (text.empty()) {
    if (found == problems_.end()) return;
    Diagnostics::write(DiagnosticStream::Out, "Resolved: " + found->second);
    problems_.erase(found);
  } else {
    if (found != problems_.end() && found->second == text) return;
    problems_[source] = text;
    Diagnostics::write(DiagnosticStream::Out, text);
  }
}

void PrintingStatusDisplay::showNetwork(const std::optional<NetworkReading>& reading, const std::string&) {
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (std::optional<std::string> line = networkPrinter_.update(now, reading)) print(*line);
}

void PrintingStatusDisplay::print(const std::string& title) {
  // Written at once when the reader keeps up, queued (never waited for) when it does not.
  Diagnostics::write(DiagnosticStream::Out, title);
}

int runHeadless(int, char**, const ProgramOptions& options, SingleInstance* instance) {
  // The user's locale, as the tray program has it: lines format numbers and system errors alike.
  std::setlocale(LC_ALL, "");
  // The headless loop is a plain epoll loop: nothing here needs Qt's.
  EpollMainQueue queue;
  if (!queue.valid()) return 1;

  // SIGUSR1 is the headless stand-in for "Write log to file". A burst of them asks for one
  // write, and none while one is still being written: each costs a copy of the whole log.
  std::function<void()> writeLog;
  if (options.debug) {
    writeLog = [] {
      if (!Debug::writingLogFile()) Debug::writeLogFile();
    };
  }
  SignalWatcher signalWatcher(
      queue, [&queue] { queue.quit(0); }, std::move(writeLog));
  // Without a window to raise, a second start is only told on standard error.
  if (instance != nullptr) {
    signalWatcher.watchShowRequests(instance->showRequestFd(), [instance] {
      if (instance->takeShowRequests())
        Diagnostics::write(DiagnosticStream::Err,
                           "vantora-desktop: another copy was started; this one keeps running.");
    });
  }

  PrintingStatusDisplay status;
  int code = 0;
  {
    BridgeConfig config;
    config.midiBackend = options.midi;
    // Threads started meanwhile (the MIDI service's among them) inherit a full mask: signals
    // stay with the main thread.
    std::optional<SignalsHeld> held(std::in_place);
    BridgeRuntime bridge(queue, std::move(config));
    // Logging is collected only when the user asked for it, from the bridge's first line on.
    Debug::debugMode = options.debug;
    const BridgeStartReport report = bridge.start(&status);
    if (report.midiSourceReady) Diagnostics::write(DiagnosticStream::Out, midiSourceLine(report.midiBackend));
    // A terminal has no "Documentation" menu: point at the guide's file itself.
    const std::filesystem::path resources = findResourceDir();
    const std::filesystem::path guide = resources / "guide" / "index.html";
    std::error_code ec;
    const std::string guideFile =
        !resources.empty() && std::filesystem::is_regular_file(guide, ec) ? guide.string() : std::string();
    for (const std::string& line : report.addressLines(noAddressTerminalLine(guideFile))) {
      Diagnostics::write(DiagnosticStream::Out, line);
    }
    held.reset();
    code = queue.run();
  }  // the bridge closes its sockets and its MIDI port here
  return code;
}

}  // namespace vantora
