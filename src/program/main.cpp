// vantora-desktop: the tray program where there is a display, the headless bridge otherwise.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/ProgramOptions.h"
#include "headless/HeadlessRun.h"
#include "services/SingleInstance.h"
#ifdef VANTORA_HAVE_SHELL
#include "shell/DesktopShell.h"
#endif

namespace {

[[maybe_unused]] bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string unknown;
  auto options = vantora::parseProgramOptions(argc, argv, &unknown);
  if (!options) {
    std::fprintf(stderr, "vantora-desktop: unknown option '%s'\n%s", unknown.c_str(), vantora::kProgramUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(vantora::kProgramUsage, stdout);
    return 0;
  }
  // SIGUSR1 only means something to a --debug headless run (it writes the log there, over
  // this); anywhere else a stray one must not end a live set.
  std::signal(SIGUSR1, SIG_IGN);
  // A reader of standard output that goes away (a pipe into head, a closed log viewer) must not
  // end a live set: the write fails instead and the line is dropped. Programs we start get every
  // signal back at its default.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any MIDI source or port exists: a second copy would only make a second source.
  vantora::SingleInstance instance;
  if (instance.outcome() == vantora::SingleInstance::Outcome::AlreadyRunning) {
    std::fprintf(stderr, "Vantora Desktop is already running\n");
    instance.askFirstToShow();
    return 1;
  }
  if (!options->headless) {
#ifdef VANTORA_HAVE_SHELL
    if (hasDisplay()) return vantora::runDesktopShell(argc, argv, *options, &instance);
    std::printf("vantora-desktop: no display (DISPLAY and WAYLAND_DISPLAY are unset); running headless.\n");
#else
    std::printf("vantora-desktop: built without the tray program; running headless.\n");
#endif
    std::fflush(stdout);
    options->headless = true;
  }
  return vantora::runHeadless(argc, argv, *options, &instance);
}
