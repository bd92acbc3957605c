#pragma once
// Which system tray the desktop offers, and the moment one appears. At login the program often
// starts before the panel: it then shows its window and moves to the tray when the panel comes.
//
// Qt decides once per process whether its tray icons go through a StatusNotifierItem host; it asks
// when the first tray icon is made (or when it is asked whether a tray exists). So the program
// asks here instead, and makes its tray icon only once a tray is known: an icon made after a
// StatusNotifierItem host appeared then registers with that host and does not fall back to XEmbed.

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <memory>

class QDBusServiceWatcher;

namespace vantora {

enum class TrayKind { None, StatusNotifier, XEmbed };

// Whether an XEmbed tray manager owns the selection _NET_SYSTEM_TRAY_S<screen>. Asked on a
// connection of its own: requests and replies on Qt's connection are left to Qt.
class XEmbedSelection {
 public:
  XEmbedSelection();  // connects when Qt runs on X11
  ~XEmbedSelection();
  XEmbedSelection(const XEmbedSelection&) = delete;
  XEmbedSelection& operator=(const XEmbedSelection&) = delete;
  bool owned() const;

 private:
  struct Connection;
  std::unique_ptr<Connection> x11_;
};

class TrayAvailability final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
  // A panel registers its StatusNotifierItem host and takes the XEmbed selection within a moment
  // of each other; the choice waits this long after the last change, so the host is preferred.
  static constexpr int kSettleMs = 1000;
  // How often the XEmbed selection is looked at while waiting (one X round trip).
  static constexpr int kXEmbedPollMs = 1000;

  explicit TrayAvailability(QDBusConnection bus, QObject* parent = nullptr);
  ~TrayAvailability() override;

  // The tray the desktop offers now. A StatusNotifierItem host counts as Qt counts it: the
  // watcher is on the bus and says a host is registered. It is preferred, as Qt prefers it.
  TrayKind current() const;
  static TrayKind choose(bool statusNotifierHost, bool xembedTray);

  // Watches the session bus and the XEmbed selection until a tray appears, then emits
  // trayAppeared once and stops watching.
  void watch();
  bool isWatching() const { return watching_; }

 signals:
  void trayAppeared(vantora::TrayKind kind);

 private slots:
  void somethingChanged();

 private:
  bool statusNotifierHostRegistered() const;
  void pollXEmbed();
  void settle();

  QDBusConnection bus_;
  XEmbedSelection xembed_;
  QDBusServiceWatcher* serviceWatcher_ = nullptr;  // owned by this (QObject child)
  QTimer settleTimer_;
  QTimer xembedPoll_;
  bool xembedSeen_ = false;
  bool watching_ = false;
};

}  // namespace vantora
