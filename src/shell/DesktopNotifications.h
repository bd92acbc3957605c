#pragma once
// Notifications sent straight to the desktop's notification server (org.freedesktop.Notifications)
// with the program's own icon. Under a StatusNotifierItem host Qt's tray message would switch the
// item to NeedsAttention with a generic icon and the message as its tooltip for ten seconds; sent
// this way the tray icon and its tooltip keep showing the connection.

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace vantora {

class DesktopNotifications final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kAppName = "Vantora Desktop";
  static constexpr const char* kDesktopEntry = "vantora-desktop";
  // The icon travels as pixels ("image-data"), so it shows whether or not the program is installed.
  static constexpr int kImageSize = 64;

  DesktopNotifications(QDBusConnection bus, QIcon icon, QObject* parent = nullptr);

  // Sends without waiting for the answer. False when there is no session bus; a server that
  // refuses is reported once on standard output.
  bool send(const QString& title, const QString& text);

  // The hints of every notification: the desktop entry and the icon's pixels.
  QVariantMap hints() const;

 private:
  QDBusConnection bus_;
  QIcon icon_;
  bool failureReported_ = false;
};

}  // namespace vantora
