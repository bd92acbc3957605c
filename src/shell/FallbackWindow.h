#pragma once
// Where the desktop has no system tray: the tray menu shown as a small window,
// its status line on top and one button per command, in the menu's order.

#include <QLabel>
#include <QPointer>
#include <QWidget>

class QAction;
class QMenu;
class QPushButton;

namespace vantora {

class FallbackWindow final : public QWidget {
  Q_OBJECT

 public:
  // Mirrors the menu's actions; the window's shortcuts are the actions' own.
  explicit FallbackWindow(QMenu* menu, QWidget* parent = nullptr);

  QLabel* statusLabel() const { return statusLabel_; }
  QLabel* noticeLabel() const { return noticeLabel_; }
  QPushButton* buttonFor(const QAction* action) const;

  // A notice the tray would have shown as a notification.
  void showNotice(const QString& title, const QString& text);

 signals:
  void closed();  // the user closed the window

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPointer<QLabel> statusLabel_;
  QPointer<QLabel> noticeLabel_;
};

}  // namespace vantora
