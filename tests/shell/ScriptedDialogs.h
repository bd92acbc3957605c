#pragma once
// Installer dialogs answered by the test: the folder to pick (or a cancel), and a
// record of every alert shown.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/RemoteScriptInstaller.h"

namespace vantora::test {

struct Alert {
  AlertStyle style;
  std::string text;
  std::string informative;
};

struct DialogScript {
  std::optional<std::filesystem::path> folder;  // nullopt: the user cancels
  std::vector<std::string> chooserTitles;
  std::vector<std::filesystem::path> chooserStartFolders;
  std::vector<Alert> alerts;
};

class ScriptedDialogs final : public InstallerDialogs {
 public:
  explicit ScriptedDialogs(std::shared_ptr<DialogScript> script) : script_(std::move(script)) {}
  std::optional<std::filesystem::path> chooseFolder(const std::string& title,
                                                    const std::filesystem::path& startFolder) override {
    script_->chooserTitles.push_back(title);
    script_->chooserStartFolders.push_back(startFolder);
    return script_->folder;
  }
  void showAlert(AlertStyle style, const std::string& text, const std::string& informative) override {
    script_->alerts.push_back({style, text, informative});
  }

 private:
  std::shared_ptr<DialogScript> script_;
};

}  // namespace vantora::test
