#include "shell/DesktopShell.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <memory>

#include "mainloop/QtMainQueue.h"
#include "services/SingleInstance.h"
#include "shell/AppDelegate.h"

namespace vantora {
namespace {

// SIGTERM/SIGINT (a session ending, Ctrl+C in a terminal) quit like the menu's "Quit", so the
// notes still on are released before the source closes. The handler only writes a byte.
int quitPipe[2] = {-1, -1};

extern "C" void requestQuit(int) {
  int savedErrno = errno;
  char byte = 1;
  ssize_t ignored = ::write(quitPipe[1], &byte, 1);  // a full pipe already holds a wake-up
  (void)ignored;
  errno = savedErrno;
}

std::unique_ptr<QSocketNotifier> quitOnSignals() {
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  struct sigaction action {};
  action.sa_handler = requestQuit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  auto notifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  return notifier;
}

}  // namespace

int runDesktopShell(int argc, char** argv, const ProgramOptions& options, SingleInstance* instance) {
  int qtArgc = argc;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantora Desktop"));
  QApplication::setDesktopFileName(QStringLiteral("vantora-desktop"));
  // The program lives in the tray: closing the panel or a dialog must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  QtMainQueue queue;
  std::unique_ptr<QSocketNotifier> signalNotifier = quitOnSignals();
  int code = 0;
  {
    // Destroyed before the queue: the bridge's receive threads post to it.
    AppDelegateParts parts;
    parts.bridge.midiBackend = options.midi;
    AppDelegate appDelegate(queue, options, std::move(parts));
    appDelegate.applicationDidFinishLaunching();
    std::unique_ptr<QSocketNotifier> showRequests;
    if (instance != nullptr && instance->showRequestFd() >= 0) {
      showRequests = std::make_unique<QSocketNotifier>(instance->showRequestFd(), QSocketNotifier::Read);
      QObject::connect(showRequests.get(), &QSocketNotifier::activated, &appDelegate,
                       [instance, &appDelegate] {
                         if (instance->takeShowRequests()) appDelegate.showItself();
                       });
    }
    code = QApplication::exec();
  }
  signalNotifier.reset();
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  for (int& fd : quitPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  return code;
}

}  // namespace vantora
