#include "shell/DesktopShell.h"

#include <QApplication>

#include "mainloop/QtMainQueue.h"
#include "mainloop/SignalWatcher.h"
#include "services/SingleInstance.h"
#include "shell/AppDelegate.h"

namespace vantora {

int runDesktopShell(int argc, char** argv, const ProgramOptions& options, SingleInstance* instance) {
  int qtArgc = argc;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantora Desktop"));
  QApplication::setDesktopFileName(QStringLiteral("vantora-desktop"));
  // The program lives in the tray: closing the panel or a dialog must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  QtMainQueue queue;
  // SIGTERM/SIGINT (a session ending, Ctrl+C in a terminal) quit like the menu's "Quit", so the
  // notes still on are released before the source closes. SIGUSR1 means nothing here.
  SignalWatcher signalWatcher(queue, [] { QCoreApplication::quit(); });
  int code = 0;
  {
    // Destroyed before the queue: the bridge posts to it.
    AppDelegateParts parts;
    parts.bridge.midiBackend = options.midi;
    AppDelegate appDelegate(queue, options, std::move(parts));
    appDelegate.applicationDidFinishLaunching();
    if (instance != nullptr) {
      signalWatcher.watchShowRequests(instance->showRequestFd(), [instance, &appDelegate] {
        if (instance->takeShowRequests()) appDelegate.showItself();
      });
    }
    code = QApplication::exec();
    signalWatcher.watchShowRequests(-1, {});  // the delegate goes now
  }
  return code;
}

}  // namespace vantora
