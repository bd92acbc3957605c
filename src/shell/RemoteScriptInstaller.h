#pragma once
// Copies the remote-script folder that ships with the program into the DAW's
// remote-script folder, after asking the user for the DAW's application folder.
// Live is found in its macOS layout or, as it runs on Linux under Wine, in its Windows one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "services/DocumentsFolder.h"

namespace vantora {

enum class AlertStyle { Informational, Critical };

// What the installer shows and asks. The shell uses Qt dialogs; tests script the answers.
class InstallerDialogs {
 public:
  virtual ~InstallerDialogs() = default;
  // The folder the user picked, or nothing when the chooser was cancelled. The chooser
  // opens in startFolder.
  virtual std::optional<std::filesystem::path> chooseFolder(const std::string& title,
                                                            const std::filesystem::path& startFolder) = 0;
  // A modal alert with one default button.
  virtual void showAlert(AlertStyle style, const std::string& text, const std::string& informative) = 0;
};

class RemoteScriptInstaller {
 public:
  static constexpr const char* kChooserTitle = "Select Ableton Live app";
  static constexpr const char* kRemoteScriptPath = "/Contents/App-Resources/MIDI Remote Scripts/";
  // Live's Windows layout, which is what a Wine prefix holds.
  static constexpr const char* kWineRemoteScriptPath = "/Resources/MIDI Remote Scripts/";
  static constexpr const char* kVantoraScriptsPath = "Vantora_Studio";
  static constexpr const char* kFailure = "Failure...";
  static constexpr const char* kWrongPath =
      "Wrong path... Please make sure Ableton Live is installed and select Ableton Live .app";
  static constexpr const char* kCopyFailed =
      "Please make sure Ableton Live is installed and select Ableton Live .app";
  static constexpr const char* kSuccess = "Success!";
  static constexpr const char* kInstalled =
      "Remote scripts have been correctly installed!\nYou can start or restart Ableton Live.";

  enum class Outcome { Cancelled, WrongPath, CopyFailed, Installed };

  // resourceDir: the program's resource folder (empty when none was found).
  RemoteScriptInstaller(std::filesystem::path resourceDir, std::unique_ptr<InstallerDialogs> dialogs);
  ~RemoteScriptInstaller();

  // The whole interaction: chooser, checks, copy, alert. Main thread.
  Outcome installLiveScripts();

  std::filesystem::path sourcePath() const;

  // The remote-script folder below the chosen Live folder (macOS layout first, then the
  // Windows one), with a trailing slash; nothing when the chosen folder has neither.
  static std::optional<std::string> liveScriptFolder(const std::filesystem::path& chosen);

  // Where the chooser opens: the first existing of $WINEPREFIX/drive_c/ProgramData/Ableton,
  // ~/.wine/drive_c/ProgramData/Ableton and the home folder.
  static std::filesystem::path chooserStartFolder(const EnvironmentLookup& lookup);

  // Replaces whatever is at destination with a copy of source (a folder tree or a file).
  // Errors go to standard output, one line each; nothing is shown to the user.
  static bool copyReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

 private:
  std::filesystem::path resourceDir_;
  std::unique_ptr<InstallerDialogs> dialogs_;
};

}  // namespace vantora
