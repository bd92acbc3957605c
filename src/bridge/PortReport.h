#pragma once
// The one line that tells the user a bridge port could not be opened. The headless run and
// the tray both print it, so it lives here once.

#include <cstdint>
#include <string>

namespace vantora {

inline std::string portInUseLine(std::int64_t port) {
  return "vantora-desktop: UDP port " + std::to_string(port) +
         " could not be opened (is another copy of Vantora Desktop running, or another program using "
         "it?); quit the other program and start again.";
}

}  // namespace vantora
