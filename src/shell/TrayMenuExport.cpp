/*
 * trayPopupAnchor picks the rectangle a tray popup opens at. For the info lines, an InfoLineExport
 * becomes a child of the menu and filters its events. It enables actions tagged with the property
 * while the menu is hidden and disables them while it is shown.
 */
#include "shell/TrayMenuExport.h"

#include <QAction>
#include <QActionEvent>
#include <QByteArray>
#include <QEvent>
#include <QMenu>

namespace vantora {

QRect trayPopupAnchor(const QRect& iconGeometry, const QPoint& cursor) {
  // Example: an empty geometry gives a 1×1 rectangle at the cursor.
  if (iconGeometry.isValid() && !iconGeometry.isEmpty()) return iconGeometry;
  return {cursor, QSize(1, 1)};
}

namespace {

class InfoLineExport final : public QObject {
 public:
  InfoLineExport(QMenu* menu, QByteArray property)
      : QObject(menu), menu_(menu), property_(std::move(property)) {
    menu->installEventFilter(this);
    // Starts in the state that matches the menu's current visibility.
    setInfoLinesEnabled(!menu->isVisible());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != menu_) return false;
    switch (event->type()) {
      case QEvent::Show:
        setInfoLinesEnabled(false);
        break;
      case QEvent::Hide:
        setInfoLinesEnabled(true);
        break;
      case QEvent::ActionAdded:
        if (QAction* action = static_cast<QActionEvent*>(event)->action(); isInfoLine(action))
          action->setEnabled(!menu_->isVisible());
        break;
      default:
        break;
    }
    // Never consumes an event; the menu handles each one as usual.
    return false;
  }

 private:
  bool isInfoLine(const QAction* action) const {
    return action != nullptr && action->property(property_.constData()).toBool();
  }
  void setInfoLinesEnabled(bool enabled) {
    for (QAction* action : menu_->actions()) {
      if (isInfoLine(action)) action->setEnabled(enabled);
    }
  }

  QMenu* menu_;
  QByteArray property_;
};

}  // namespace

void exportInfoLinesEnabled(QMenu* menu, const char* infoLineProperty) {
  // The filter object is owned by the menu.
  if (menu != nullptr) new InfoLineExport(menu, QByteArray(infoLineProperty));
}

}  // namespace vantora
