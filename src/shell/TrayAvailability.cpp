#include "shell/TrayAvailability.h"

#include <xcb/xcb.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <cstdlib>
#include <string>

namespace vantora {

TrayAvailability::TrayAvailability(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  settleTimer_.setSingleShot(true);
  settleTimer_.setInterval(kSettleMs);
  connect(&settleTimer_, &QTimer::timeout, this, &TrayAvailability::settle);
  xembedPoll_.setInterval(kXEmbedPollMs);
  connect(&xembedPoll_, &QTimer::timeout, this, &TrayAvailability::pollXEmbed);
}

TrayKind TrayAvailability::choose(bool statusNotifierHost, bool xembedTray) {
  if (statusNotifierHost) return TrayKind::StatusNotifier;
  return xembedTray ? TrayKind::XEmbed : TrayKind::None;
}

TrayKind TrayAvailability::current() const {
  return choose(statusNotifierHostRegistered(), xembedTrayOwned());
}

bool TrayAvailability::statusNotifierHostRegistered() const {
  if (!bus_.isConnected()) return false;
  const QString service = QString::fromLatin1(kWatcherService);
  QDBusConnectionInterface* busDaemon = bus_.interface();
  if (busDaemon == nullptr || !busDaemon->isServiceRegistered(service).value()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(service, QString::fromLatin1(kWatcherPath),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << service << QStringLiteral("IsStatusNotifierHostRegistered");
  // A watcher that does not answer within a second is no tray to rely on.
  const QDBusMessage reply = bus_.call(get, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

void TrayAvailability::watch() {
  if (watching_) return;
  watching_ = true;
  if (bus_.isConnected()) {
    const QString service = QString::fromLatin1(kWatcherService);
    serviceWatcher_ = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForRegistration, this);
    connect(serviceWatcher_, &QDBusServiceWatcher::serviceRegistered, this,
            &TrayAvailability::somethingChanged);
    // The watcher may come first and its host a moment later.
    bus_.connect(QString(), QString::fromLatin1(kWatcherPath), service,
                 QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(somethingChanged()));
  }
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    xembedSeen_ = xembedTrayOwned();
    xembedPoll_.start();
  }
  // Whatever is there already is taken at once (after the usual settling).
  if (current() != TrayKind::None) somethingChanged();
}

void TrayAvailability::pollXEmbed() {
  const bool owned = xembedTrayOwned();
  if (owned && !xembedSeen_) somethingChanged();
  xembedSeen_ = owned;
}

void TrayAvailability::somethingChanged() {
  if (watching_) settleTimer_.start();
}

void TrayAvailability::settle() {
  const TrayKind kind = current();
  if (!watching_ || kind == TrayKind::None) return;
  watching_ = false;
  xembedPoll_.stop();
  delete serviceWatcher_;
  serviceWatcher_ = nullptr;
  bus_.disconnect(QString(), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherService),
                  QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(somethingChanged()));
  emit trayAppeared(kind);
}

bool xembedTrayOwned() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  int screen = 0;
  // The selection is per screen; the screen is the one of the display name Qt connected to.
  const char* display = std::getenv("DISPLAY");
  char* host = nullptr;
  int displayNumber = 0;
  if (display != nullptr && xcb_parse_display(display, &host, &displayNumber, &screen) != 0) std::free(host);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  if (atom == nullptr) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
  const bool owned = owner != nullptr && owner->owner != XCB_NONE;
  std::free(owner);
  std::free(atom);
  return owned;
}

}  // namespace vantora
