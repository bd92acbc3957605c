#include "headless/HeadlessRun.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/BridgeRuntime.h"
#include "bridge/UserTexts.h"
#include "mainloop/QtMainQueue.h"
#include "services/Debug.h"
#include "services/SingleInstance.h"

namespace vantora {

PrintingStatusDisplay::PrintingStatusDisplay(std::FILE* out) : out_(out) {
  print(connectionStatusText(shown_));
}

void PrintingStatusDisplay::setConnectionStatus(ConnectionStatus status) {
  if (status == shown_) return;
  shown_ = status;
  print(connectionStatusText(status));
}

void PrintingStatusDisplay::showProblem(const std::string& source, const std::string& text) {
  auto found = problems_.find(source);
  if (text.empty()) {
    if (found == problems_.end()) return;
    std::fprintf(out_, "Resolved: %s\n", found->second.c_str());
    problems_.erase(found);
  } else {
    if (found != problems_.end() && found->second == text) return;
    problems_[source] = text;
    std::fprintf(out_, "%s\n", text.c_str());
  }
  std::fflush(out_);
}

void PrintingStatusDisplay::print(const std::string& title) {
  std::fprintf(out_, "%s\n", title.c_str());
  std::fflush(out_);  // a pipe reader must see the change now, not at exit
}

namespace {

// Self-pipe: the handler only writes the signal number; the event loop does the work.
int signalPipe[2] = {-1, -1};

extern "C" void forwardSignal(int signal) {
  int savedErrno = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  ssize_t ignored = ::write(signalPipe[1], &byte, 1);  // a full pipe already holds a wake-up
  (void)ignored;
  errno = savedErrno;
}

class SignalWatch {
 public:
  explicit SignalWatch(std::vector<int> watched) : signals_(std::move(watched)) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      std::fprintf(stderr, "vantora-desktop: cannot watch for signals; stop the program with SIGKILL.\n");
      signalPipe[0] = signalPipe[1] = -1;
      return;
    }
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : signals_) {
      struct sigaction before {};
      sigaction(s, &action, &before);
      previous_.emplace_back(s, before);
    }
  }

  // Threads started while blocked inherit the mask, so the receive loops and the MIDI
  // service's threads never take these signals; only the main thread does.
  void block(bool blocked) const {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals_) sigaddset(&set, s);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
  }
  ~SignalWatch() {
    // Back to what was there before (SIGUSR1 stays ignored to the end).
    for (const auto& [s, before] : previous_) sigaction(s, &before, nullptr);
    for (int& fd : signalPipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int readFd() const { return signalPipe[0]; }

  // Drains the pipe; returns the signals in arrival order.
  std::string take() {
    std::string got;
    unsigned char buffer[32];
    ssize_t n;
    while ((n = ::read(signalPipe[0], buffer, sizeof buffer)) > 0) got.append(buffer, buffer + n);
    return got;
  }

 private:
  std::vector<int> signals_;
  std::vector<std::pair<int, struct sigaction>> previous_;
};

}  // namespace

int runHeadless(int argc, char** argv, const ProgramOptions& options, SingleInstance* instance) {
  QCoreApplication app(argc, argv);
  QtMainQueue queue;

  std::vector<int> watched{SIGINT, SIGTERM};
  if (options.debug) watched.push_back(SIGUSR1);  // the headless stand-in for "Write log to file"
  SignalWatch signalWatch(std::move(watched));
  std::unique_ptr<QSocketNotifier> notifier;
  if (signalWatch.readFd() >= 0) {
    notifier = std::make_unique<QSocketNotifier>(signalWatch.readFd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [&signalWatch] {
      for (unsigned char s : signalWatch.take()) {
        if (s == SIGUSR1) {
          Debug::writeLogFile();
        } else {
          QCoreApplication::quit();
        }
      }
    });
  }

  // Without a window to raise, a second start is only told on standard error.
  std::unique_ptr<QSocketNotifier> showRequests;
  if (instance != nullptr && instance->showRequestFd() >= 0) {
    showRequests = std::make_unique<QSocketNotifier>(instance->showRequestFd(), QSocketNotifier::Read);
    QObject::connect(showRequests.get(), &QSocketNotifier::activated, &app, [instance] {
      if (!instance->takeShowRequests()) return;
      std::fprintf(stderr, "vantora-desktop: another copy was started; this one keeps running.\n");
      std::fflush(stderr);
    });
  }

  PrintingStatusDisplay status(stdout);
  int code = 0;
  {
    signalWatch.block(true);
    BridgeConfig config;
    config.midiBackend = options.midi;
    BridgeRuntime bridge(queue, std::move(config));
    // Logging is collected only when the user asked for it, from the bridge's first line on.
    Debug::debugMode = options.debug;
    const BridgeStartReport report = bridge.start(&status);
    if (report.midiSourceReady) std::printf("%s\n", midiSourceLine(report.midiBackend).c_str());
    for (const std::string& line : report.addressLines()) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    signalWatch.block(false);
    code = QCoreApplication::exec();
  }  // the bridge joins its receive threads and closes its sockets here
  return code;
}

}  // namespace vantora
