/*
 * Installs the bundled remote scripts into the DAW's remote-script folder below a folder the user
 * picks. installLiveScripts drives the process. The chooser opens at a Wine Ableton data folder
 * when one exists. The chosen folder must contain one of two known layouts, and the copy under
 * resourceDir_ is then swapped in by copyReplacing. Each result is shown through the injected
 * InstallerDialogs and returned as an Outcome.
 */
#include "shell/RemoteScriptInstaller.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "diagnostics/Diagnostics.h"

namespace vantora {

namespace fs = std::filesystem;

namespace {
void printError(const std::error_code& ec, const fs::path& path) {
  Diagnostics::write(DiagnosticStream::Out, ec.message() + ": " + path.string());
}

bool isFolder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// $HOME, else the password database's entry, else the root folder (as Qt does).
fs::path homeFolder(const EnvironmentLookup& lookup) {
  // An empty HOME counts as unset.
  if (const char* home = lookup("HOME"); home && *home) return home;
  // getpwuid_r writes the entry's strings into this buffer. If it fails, finds no entry or gives
  // an empty home, the fallback is the root folder.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  return "/";
}
}  // namespace

RemoteScriptInstaller::RemoteScriptInstaller(fs::path resourceDir, std::unique_ptr<InstallerDialogs> dialogs)
    : resourceDir_(std::move(resourceDir)), dialogs_(std::move(dialogs)) {}

RemoteScriptInstaller::~RemoteScriptInstaller() = default;

fs::path RemoteScriptInstaller::sourcePath() const {
  // Without a resource folder the result is an empty path, which copyReplacing rejects.
  if (resourceDir_.empty()) return {};
  return resourceDir_ / "Remote Scripts" / kVantoraScriptsPath;
}

fs::path RemoteScriptInstaller::chooserStartFolder(const EnvironmentLookup& lookup) {
  const fs::path home = homeFolder(lookup);
  std::vector<fs::path> candidates;
  // A set WINEPREFIX is tried before ~/.wine. The first candidate that is a folder wins; otherwise
  // the home folder is used.
  if (const char* prefix = lookup("WINEPREFIX"); prefix && *prefix)
    candidates.push_back(fs::path(prefix) / "drive_c" / "ProgramData" / "Ableton");
  candidates.push_back(home / ".wine" / "drive_c" / "ProgramData" / "Ableton");
  for (const fs::path& candidate : candidates)
    if (isFolder(candidate)) return candidate;
  return home;
}

std::optional<std::string> RemoteScriptInstaller::liveScriptFolder(const fs::path& chosen) {
  // Plain text joins, as the DAW's folder layout is fixed below the chosen folder.
  std::string chosenText = chosen.string();
  while (chosenText.size() > 1 && chosenText.back() == '/') chosenText.pop_back();
  // kRemoteScriptPath is tried first; the first layout that exists below the chosen folder is
  // returned.
  for (const char* layout : {kRemoteScriptPath, kWineRemoteScriptPath}) {
    std::string folder = chosenText + layout;
    std::error_code ec;
    if (fs::exists(fs::path(folder), ec)) return folder;
  }
  return std::nullopt;
}

RemoteScriptInstaller::Outcome RemoteScriptInstaller::installLiveScripts() {
  std::optional<fs::path> chosen = dialogs_->chooseFolder(
      kChooserTitle, chooserStartFolder([](const char* name) { return std::getenv(name); }));
  // A cancelled or empty choice returns with no alert.
  if (!chosen || chosen->empty()) return Outcome::Cancelled;

  const std::optional<std::string> liveFolder = liveScriptFolder(*chosen);
  if (!liveFolder) {
    dialogs_->showAlert(AlertStyle::Critical, kFailure, kWrongPath);
    return Outcome::WrongPath;
  }
  // A text join, as in liveScriptFolder; the destination itself need not exist yet.
  const fs::path destination = *liveFolder + kVantoraScriptsPath;
  if (copyReplacing(sourcePath(), destination)) {
    dialogs_->showAlert(AlertStyle::Informational, kSuccess, kInstalled);
    return Outcome::Installed;
  }
  dialogs_->showAlert(AlertStyle::Critical, kFailure, kCopyFailed);
  return Outcome::CopyFailed;
}

bool RemoteScriptInstaller::copyReplacing(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (source.empty() || !fs::exists(source, ec)) return false;

  // The copy goes into a staging folder beside the destination, and only a complete copy
  // is swapped in: a full disk or an unreadable file leaves the old install as it was.
  const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  // mkdtemp replaces the six X's in place, so the buffer then holds the staging folder's name. For
  // /x/Scripts, that name is /x/.Scripts.install- followed by six characters.
  std::string pattern = (parent / ("." + destination.filename().string() + ".install-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    printError(std::error_code(errno, std::generic_category()), destination);
    return false;
  }
  const fs::path staging = pattern;
  const fs::path fresh = staging / "new";
  const fs::path old = staging / "old";
  auto discardStaging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };

  // fresh does not exist yet, so the recursive copy creates it with the source's contents.
  fs::copy(source, fresh, fs::copy_options::recursive, ec);
  if (ec) {
    printError(ec, destination);
    discardStaging();
    return false;
  }
  // symlink_status: a dangling link at the destination is still something to replace.
  const bool hadOld = fs::symlink_status(destination, ec).type() != fs::file_type::not_found && !ec;
  if (hadOld) {
    // The current install is moved aside rather than deleted, so it can be put back if the swap
    // fails.
    fs::rename(destination, old, ec);
    if (ec) {
      printError(ec, destination);
      discardStaging();
      return false;
    }
  }
  fs::rename(fresh, destination, ec);
  if (ec) {
    printError(ec, destination);
    std::error_code ignored;
    // Puts the old install back on a best-effort basis; any error from this rename is ignored.
    if (hadOld) fs::rename(old, destination, ignored);
    discardStaging();
    return false;
  }
  if (hadOld) {
    fs::remove_all(old, ec);
    if (ec) {
      // The old folder cannot be removed: put it back rather than leave a second copy behind.
      printError(ec, destination);
      std::error_code ignored;
      // The new copy goes back to fresh first, and old is moved back only if that succeeded, so
      // old is never renamed onto an occupied destination.
      fs::rename(destination, fresh, ignored);
      if (!ignored) fs::rename(old, destination, ignored);
      discardStaging();
      return false;
    }
  }
  // The staging folder should be empty by now; a failure to remove it still counts as installed.
  fs::remove(staging, ec);
  return true;
}

}  // namespace vantora
