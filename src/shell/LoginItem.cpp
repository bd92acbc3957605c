#include "shell/LoginItem.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "diagnostics/Diagnostics.h"
#include "osc/Utf8.h"

namespace vantora {

namespace fs = std::filesystem;

namespace {

// Exec= needs quotes around arguments with reserved characters, and inside them \, ", ` and $
// escaped; the value itself then escapes each backslash once more. A % starts a field code
// that desktops expand, so a literal one is written %%.
std::string execArgument(const std::string& path) {
  bool plain = !path.empty();
  for (char c : path) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    if (!safe) plain = false;
  }
  if (plain) return path;
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
    } else if (c == '\\') {
      quoted += "\\\\\\";
    } else if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

LoginItem::LoginItem(EnvironmentLookup lookup, fs::path program)
    : lookup_(lookup ? std::move(lookup)
                     : EnvironmentLookup([](const char* name) { return std::getenv(name); })),
      program_(std::move(program)) {}

std::optional<fs::path> LoginItem::file() const {
  fs::path config;
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  if (const char* xdg = lookup_("XDG_CONFIG_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
    config = xdg;
  } else if (const char* home = lookup_("HOME"); home != nullptr && fs::path(home).is_absolute()) {
    config = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return config / "autostart" / kFileName;
}

bool LoginItem::isEnabled() const {
  const std::optional<fs::path> path = file();
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

bool LoginItem::setEnabled(bool enabled) const {
  const std::optional<fs::path> path = file();
  if (!path) {
    Diagnostics::write(DiagnosticStream::Out, "Start at Login: no home folder (HOME is not set)");
    return false;
  }
  std::error_code ec;
  if (!enabled) {
    fs::remove(*path, ec);
    if (ec) {
      Diagnostics::write(DiagnosticStream::Out,
                         "Start at Login: cannot remove " + path->string() + ": " + ec.message());
      return false;
    }
    return true;
  }
  if (!fitsExecLine(program_)) {
    // A line break would end the Exec line and start a key of the path's choosing.
    Diagnostics::write(DiagnosticStream::Out,
                       "Start at Login: cannot write " + path->string() +
                           ": the program's path holds control characters or is not UTF-8");
    return false;
  }
  fs::create_directories(path->parent_path(), ec);
  const fs::path partial = path->string() + ".new";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << entryText(program_);
    out.close();
    if (ec || !out) {
      Diagnostics::write(DiagnosticStream::Out, "Start at Login: cannot write " + path->string());
      fs::remove(partial, ec);
      return false;
    }
  }
  fs::rename(partial, *path, ec);  // a half-written entry must never be read at login
  if (ec) {
    Diagnostics::write(DiagnosticStream::Out,
                       "Start at Login: cannot write " + path->string() + ": " + ec.message());
    fs::remove(partial, ec);
    return false;
  }
  return true;
}

bool LoginItem::fitsExecLine(const fs::path& program) {
  const std::string& text = program.native();
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return utf8::isValid(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string LoginItem::entryText(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vantora Desktop\n"
         "Comment=Play your DAW from the Vantora Studio controller app\n"
         "Exec=" +
         execArgument(program.string()) +
         "\n"
         "Icon=vantora-desktop\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace vantora
