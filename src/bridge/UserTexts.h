#pragma once
// Every text the bridge shows the user: the status line, the MIDI source and problem lines,
// and where to connect Vantora Studio.

#include <cstdint>
#include <string>

#include "bridge/ConnectionStatus.h"

namespace vantora {

// "STATUS: Ready to connect", "STATUS: Connected!", "STATUS: Disconnected...".
const char* connectionStatusText(ConnectionStatus status);

// Whose traffic a bridge port carries, as a port-in-use notice names it.
inline constexpr const char* kFromTheControllerRole = "from the controller";
inline constexpr const char* kFromTheLocalPeerRole = "from the local peer";
// The line that tells the user a bridge port could not be opened.
std::string portInUseLine(std::int64_t port);
// The address line when no address was found; the guide's ip.txt section tells what to do.
inline constexpr const char* kNoAddressLine =
    "No network address found: see \"ip.txt\" in the guide (Documentation)";
// The same in a terminal, which has no "Documentation" menu: the guide's file when it is
// installed (empty: not found), else the README's section.
std::string noAddressTerminalLine(const std::string& guideFile);
// Where the user points Vantora Studio first, and each further address it may use.
std::string connectToLine(const std::string& address);
// The first address line while the port from the controller is held by another program: the
// address is right, but nothing listens on it yet.
std::string connectOncePortFreeLine(const std::string& address, std::int64_t port);
std::string orToLine(const std::string& address, const std::string& interfaceName);

// The line that tells the user the MIDI source could not be created.
std::string midiSourceMissingLine();
// The same for a service the user chose: "ALSA" or "JACK".
std::string midiSourceMissingLine(const std::string& backend);
// The source and the service that carries it, as the menu and the headless run show it.
std::string midiSourceLine(const std::string& backend);

// backend below: the service's name, or "MIDI" when the port does not say.
// The problem shown while the service takes no messages, with the status it gave.
std::string midiRefusesProblem(const std::string& backend, int status);
// The line on standard error, and the problem shown, when the service's server stops.
std::string midiServerStoppedLine(const std::string& backend);
std::string midiServerStoppedProblem(const std::string& backend);
// The line on standard error when the source is back on the server.
std::string midiServerBackLine(const std::string& backend);

}  // namespace vantora
