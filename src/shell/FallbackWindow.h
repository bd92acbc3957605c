#pragma once
// Where the desktop has no system tray: the tray menu shown as a small window, its status
// and information lines on top and one button per command, in the menu's order.

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QAction;
class QMenu;

class QVBoxLayout;

namespace vantora {

class FallbackWindow final : public QWidget {
  Q_OBJECT

 public:
  // Set (true) on the menu's lines that inform rather than command: the status line first.
  static constexpr const char* kInfoLineProperty = "vantoraInfoLine";

  // Mirrors the menu's actions; the window's shortcuts are the actions' own. Information lines
  // added to or removed from the menu later appear or go here too.
  explicit FallbackWindow(QMenu* menu, QWidget* parent = nullptr);

  QLabel* statusLabel() const { return statusLabel_; }
  QLabel* noticeLabel() const { return noticeLabel_; }
  // The information lines under the status, as shown now.
  QStringList infoLines() const { return shownInfoLines_; }
  QAbstractButton* buttonFor(const QAction* action) const;
  // Holds everything the window shows; it scrolls only when the screen is too small for it.
  QScrollArea* scrollArea() const { return scrollArea_; }

  // A notice the tray would have shown as a notification.
  void showNotice(const QString& title, const QString& text);
  // The program's icon beside the status, with the activity light on or off, as the tray shows it.
  void setActivityLight(bool lit);
  QLabel* activityLabel() const { return activityLabel_; }
  bool activityLightShown() const { return activityLit_; }

 signals:
  void closed();  // the user closed the window

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void syncInfoLines(const QAction* leaving = nullptr);
  // Grows or shrinks the window to what it shows, within the screen's free area.
  void fitToContents();

  QPointer<QMenu> menu_;
  QPointer<QScrollArea> scrollArea_;
  QPointer<QWidget> content_;
  QPointer<QAction> statusAction_;
  QPointer<QLabel> statusLabel_;
  QPointer<QLabel> activityLabel_;
  QPixmap plainIcon_;
  QPixmap litIcon_;
  bool activityLit_ = false;
  QPointer<QLabel> noticeLabel_;
  QPointer<QVBoxLayout> infoLayout_;
  QStringList shownInfoLines_;
};

}  // namespace vantora
