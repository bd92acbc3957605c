#include "shell/DesktopShell.h"

#include <QApplication>

#include "mainloop/QtMainQueue.h"
#include "shell/AppDelegate.h"

namespace vantora {

int runDesktopShell(int argc, char** argv, const ProgramOptions& options) {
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
    AppDelegate appDelegate(queue, options);
    appDelegate.applicationDidFinishLaunching();
    code = QApplication::exec();
  }
  return code;
}

}  // namespace vantora
