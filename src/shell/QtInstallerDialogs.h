#pragma once
// The installer's questions and alerts as Qt dialogs.

#include "shell/RemoteScriptInstaller.h"

namespace vantora {

class QtInstallerDialogs final : public InstallerDialogs {
 public:
  std::optional<std::filesystem::path> chooseFolder(const std::string& title,
                                                    const std::filesystem::path& startFolder) override;
  void showAlert(AlertStyle style, const std::string& text, const std::string& informative) override;
};

}  // namespace vantora
