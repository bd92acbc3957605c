#pragma once
// The tray program: Qt's event loop, the tray menu (or its window) and the bridge.

#include "bridge/ProgramOptions.h"

namespace vantora {

// Needs a display. Returns the process exit code once the user quits.
int runDesktopShell(int argc, char** argv, const ProgramOptions& options);

}  // namespace vantora
