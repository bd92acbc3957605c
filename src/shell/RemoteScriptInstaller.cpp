#include "shell/RemoteScriptInstaller.h"

#include <cstdio>
#include <system_error>

namespace vantora {

namespace fs = std::filesystem;

namespace {
void printError(const std::error_code& ec, const fs::path& path) {
  std::printf("%s: %s\n", ec.message().c_str(), path.c_str());
  std::fflush(stdout);
}
}  // namespace

RemoteScriptInstaller::RemoteScriptInstaller(fs::path resourceDir, std::unique_ptr<InstallerDialogs> dialogs)
    : resourceDir_(std::move(resourceDir)), dialogs_(std::move(dialogs)) {}

RemoteScriptInstaller::~RemoteScriptInstaller() = default;

fs::path RemoteScriptInstaller::sourcePath() const {
  if (resourceDir_.empty()) return {};
  return resourceDir_ / "Remote Scripts" / kVantoraScriptsPath;
}

RemoteScriptInstaller::Outcome RemoteScriptInstaller::installLiveScripts() {
  std::optional<fs::path> chosen = dialogs_->chooseFolder(kChooserTitle);
  if (!chosen || chosen->empty()) return Outcome::Cancelled;

  // Plain text joins, as the DAW's folder layout is fixed below the chosen folder.
  std::string chosenText = chosen->string();
  while (chosenText.size() > 1 && chosenText.back() == '/') chosenText.pop_back();
  const std::string liveFolder = chosenText + kRemoteScriptPath;
  std::error_code ec;
  if (!fs::exists(fs::path(liveFolder), ec)) {
    dialogs_->showAlert(AlertStyle::Critical, kFailure, kWrongPath);
    return Outcome::WrongPath;
  }
  const fs::path destination = liveFolder + kVantoraScriptsPath;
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

  // symlink_status: a dangling link at the destination is still something to remove.
  if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove_all(destination, ec);
    if (ec) {
      printError(ec, destination);
      return false;
    }
  }
  ec.clear();
  fs::copy(source, destination, fs::copy_options::recursive, ec);
  if (ec) {
    printError(ec, destination);
    return false;
  }
  return true;
}

}  // namespace vantora
