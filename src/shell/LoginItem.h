#pragma once
// "Start at Login": an XDG autostart entry for this program, which desktops read at login.
// The entry's presence is the setting; nothing else is stored.

#include <filesystem>
#include <optional>
#include <string>

#include "services/DocumentsFolder.h"

namespace vantora {

class LoginItem {
 public:
  static constexpr const char* kFileName = "vantora-desktop.desktop";

  // lookup reads XDG_CONFIG_HOME and HOME (nullptr: the process environment); program is what
  // the entry starts.
  LoginItem(EnvironmentLookup lookup, std::filesystem::path program);

  // <XDG_CONFIG_HOME or ~/.config>/autostart/vantora-desktop.desktop; nothing without a home.
  std::optional<std::filesystem::path> file() const;
  bool isEnabled() const;
  // Writes or removes the entry. A failure is one line on standard output and false; so is a
  // program path that cannot stand on an Exec line (see fitsExecLine).
  bool setEnabled(bool enabled) const;

  // The entry's text, with the program quoted as the Desktop Entry format requires.
  static std::string entryText(const std::filesystem::path& program);
  // Whether the path can be written on an Exec line: UTF-8 without control characters.
  static bool fitsExecLine(const std::filesystem::path& program);

 private:
  EnvironmentLookup lookup_;
  std::filesystem::path program_;
};

}  // namespace vantora
