/*
 * Builds every text the bridge shows the user, from fixed status strings to lines assembled from
 * an address, a port, an interface name or a MIDI service name. connectionStatusText returns a
 * string literal; every other function returns a newly built std::string. The functions share no
 * state and may be called in any order.
 */
#include "bridge/UserTexts.h"

namespace vantora {

// The pointers returned are string literals that stay valid for the program's whole life. Ready,
// and any value outside the three listed, leaves the switch and gets the "Ready to connect" text.
const char* connectionStatusText(ConnectionStatus status) {
  switch (status) {
    case ConnectionStatus::Connected:
      return "STATUS: Connected!";
    case ConnectionStatus::Disconnected:
      return "STATUS: Disconnected...";
    case ConnectionStatus::Ready:
      break;
  }
  return "STATUS: Ready to connect";
}

std::string portInUseLine(std::int64_t port) {
  return "vantora-desktop: UDP port " + std::to_string(port) +
         " could not be opened (is another copy of Vantora Desktop running, or another program using "
         "it?); quit the other program and start again.";
}

std::string connectToLine(const std::string& address) { return "Connect Vantora Studio to " + address; }

std::string connectOncePortFreeLine(const std::string& address, std::int64_t port) {
  return "Vantora Studio can connect to " + address + " once port " + std::to_string(port) + " is free";
}

std::string noAddressTerminalLine(const std::string& guideFile) {
  // An empty guideFile means the guide was not found, so the line points at the README instead.
  // Otherwise the section anchor is appended to the path, so "index.html" becomes
  // "index.html#ip-txt".
  if (guideFile.empty()) return "No network address found: see \"ip.txt\" in the README";
  return "No network address found: see \"ip.txt\" in the guide, " + guideFile + "#ip-txt";
}

std::string orToLine(const std::string& address, const std::string& interfaceName) {
  return "or to " + address + " (" + interfaceName + ")";
}

std::string midiSourceMissingLine() {
  return "vantora-desktop: the MIDI source \"Vantora Studio\" could not be created (no ALSA "
         "sequencer and no JACK server running?); start one and start Vantora Desktop again.";
}

std::string midiSourceMissingLine(const std::string& backend) {
  // Only the exact text "ALSA" gets the device-file hint. Any other name is asked about as a
  // server, so "JACK" gives "no JACK server running?".
  const std::string why =
      backend == "ALSA" ? "no ALSA sequencer at /dev/snd/seq?" : "no " + backend + " server running?";
  return "vantora-desktop: the MIDI source \"Vantora Studio\" could not be created on " + backend + " (" +
         why + "); start it, or choose another with --midi=auto|alsa|jack, and start Vantora Desktop again.";
}

std::string midiSourceLine(const std::string& backend) {
  // An empty backend gives "MIDI: Vantora Studio" with no parentheses.
  return backend.empty() ? "MIDI: Vantora Studio" : "MIDI: Vantora Studio (" + backend + ")";
}

std::string midiRefusesProblem(const std::string& backend, int status) {
  return "MIDI: the " + backend + " service refuses messages (bad status " + std::to_string(status) + ")";
}

std::string midiServerStoppedLine(const std::string& backend) {
  return "vantora-desktop: the " + backend +
         " server stopped; MIDI on \"Vantora Studio\" is lost until it is back.";
}

std::string midiServerStoppedProblem(const std::string& backend) {
  return "MIDI: the " + backend + " server stopped; notes are lost until it is back";
}

std::string midiServerBackLine(const std::string& backend) {
  return "vantora-desktop: \"Vantora Studio\" is on the " + backend + " server again.";
}

}  // namespace vantora
