#pragma once
// The tray program: Qt's event loop, the tray menu (or its window) and the bridge.

#include "bridge/ProgramOptions.h"

namespace vantora {

class SingleInstance;

// Needs a display. Returns the process exit code once the user quits. instance: the lock
// of the one running copy; a later copy's request shows this one again (may be nullptr).
int runDesktopShell(int argc, char** argv, const ProgramOptions& options, SingleInstance* instance = nullptr);

}  // namespace vantora
