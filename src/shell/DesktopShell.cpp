#include "shell/DesktopShell.h"

#include <QApplication>
#include <QSocketNotifier>
#include <memory>

#include "mainloop/QtMainQueue.h"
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
  return code;
}

}  // namespace vantora
