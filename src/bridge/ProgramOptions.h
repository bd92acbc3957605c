#pragma once
// The program's command line: a few switches, nothing else.

#include <optional>
#include <string>
#include <string_view>

#include "bridge/MidiBackendChoice.h"

namespace vantora {

struct ProgramOptions {
  bool headless = false;                 // --headless: no window, status on standard output
  bool debug = false;                    // --debug: collect the diagnostic log
  bool help = false;                     // --help: print the usage text and stop
  MidiBackend midi = MidiBackend::Auto;  // --midi=auto|alsa|jack: the MIDI service to use
};

inline constexpr const char* kProgramUsage =
    "Usage: vantora-desktop [--headless] [--debug] [--midi=auto|alsa|jack] [--help]\n"
    "Plays MIDI on the virtual source \"Vantora Studio\" for the Vantora Studio controller\n"
    "(OSC over UDP, port 9003) and relays its other messages to a local peer (port 9004).\n"
    "\n"
    "  --headless  run without a window; the connection status is printed on standard output\n"
    "  --debug     collect the diagnostic log (headless: SIGUSR1 writes it to the log file)\n"
    "  --midi=auto|alsa|jack\n"
    "              the MIDI service for \"Vantora Studio\": the ALSA sequencer, a JACK server,\n"
    "              or auto (ALSA where the machine has a sequencer, JACK otherwise; the default)\n"
    "  --help      show this text\n";

// Reads argv[1..argc). nullopt when an argument is not one of ours; *unknown then names it.
inline std::optional<ProgramOptions> parseProgramOptions(int argc, const char* const* argv,
                                                         std::string* unknown = nullptr) {
  ProgramOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--debug") {
      options.debug = true;
    } else if (arg.starts_with("--midi=")) {
      auto backend = parseMidiBackend(arg.substr(7));
      if (!backend) {
        if (unknown) *unknown = std::string(arg);
        return std::nullopt;
      }
      options.midi = *backend;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else {
      if (unknown) *unknown = std::string(arg);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace vantora
