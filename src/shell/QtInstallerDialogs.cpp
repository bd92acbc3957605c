/*
 * Implements the installer's folder chooser and alerts as modal Qt dialogs with no parent window.
 */
#include "shell/QtInstallerDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>

namespace vantora {

std::optional<std::filesystem::path> QtInstallerDialogs::chooseFolder(
    const std::string& title, const std::filesystem::path& startFolder) {
  // On Linux an application "bundle" is a folder, so the chooser picks folders.
  const QString start = startFolder.empty() ? QDir::homePath() : QString::fromStdString(startFolder.string());
  QFileDialog dialog(nullptr, QString::fromStdString(title), start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(title));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  // Cancelling, or a selection without a path, gives nullopt; otherwise the first selected folder
  // is returned.
  if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
  return std::filesystem::path(files.front().toStdString());
}

void QtInstallerDialogs::showAlert(AlertStyle style, const std::string& text,
                                   const std::string& informative) {
  // The Critical style maps to a critical box; every other style shows as information.
  QMessageBox box(style == AlertStyle::Critical ? QMessageBox::Critical : QMessageBox::Information,
                  QStringLiteral("Vantora Desktop"), QString::fromStdString(text), QMessageBox::Ok);
  box.setInformativeText(QString::fromStdString(informative));
  box.exec();
}

}  // namespace vantora
