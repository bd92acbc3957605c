/*
 * Decides which tray exists by asking two sources. One is the StatusNotifierWatcher's property
 * over D-Bus; the other is the owner of the XEmbed selection, read through XEmbedSelection's own
 * xcb connection. choose prefers the StatusNotifierItem host. watch listens for the watcher's
 * registration and its host signal, and on X11 polls the selection each second. Every change
 * restarts one single-shot timer. When the timer fires and a tray exists, settle drops all
 * watching and emits trayAppeared. watching_ gates somethingChanged and settle, so late signals do
 * nothing.
 */
#include "shell/TrayAvailability.h"

#include <xcb/xcb.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <cstdlib>
#include <string>
#include <utility>

namespace vantora {

TrayAvailability::TrayAvailability(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // Restarted on each change, so settle runs kSettleMs after the last one.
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

TrayAvailability::~TrayAvailability() = default;

TrayKind TrayAvailability::current() const { return choose(statusNotifierHostRegistered(), xembed_.owned()); }

// False with no bus, no daemon interface, no watcher, an error reply or a timeout.
bool TrayAvailability::statusNotifierHostRegistered() const {
  if (!bus_.isConnected()) return false;
  const QString service = QString::fromLatin1(kWatcherService);
  QDBusConnectionInterface* busDaemon = bus_.interface();
  if (busDaemon == nullptr || !busDaemon->isServiceRegistered(service).value()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(service, QString::fromLatin1(kWatcherPath),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  // Properties.Get takes an interface name and a property; the interface uses the service's name.
  get << service << QStringLiteral("IsStatusNotifierHostRegistered");
  // A watcher that does not answer within a second is no tray to rely on.
  const QDBusMessage reply = bus_.call(get, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // The value arrives wrapped in a QDBusVariant.
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

void TrayAvailability::watch() {
  // Repeated calls do nothing while watching.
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
    // The starting value, so only a later change from unowned to owned counts.
    xembedSeen_ = xembed_.owned();
    xembedPoll_.start();
  }
  // Whatever is there already is taken at once (after the usual settling).
  if (current() != TrayKind::None) somethingChanged();
}

void TrayAvailability::pollXEmbed() {
  const bool owned = xembed_.owned();
  // Only a change from unowned to owned triggers; a selection that is lost and taken again
  // triggers once more.
  if (owned && !xembedSeen_) somethingChanged();
  xembedSeen_ = owned;
}

void TrayAvailability::somethingChanged() {
  // Changes at 0 s and 0.4 s make settle run at 1.4 s.
  if (watching_) settleTimer_.start();
}

void TrayAvailability::settle() {
  const TrayKind kind = current();
  // With no tray yet, watching goes on and the next change restarts the timer.
  if (!watching_ || kind == TrayKind::None) return;
  watching_ = false;
  xembedPoll_.stop();
  delete serviceWatcher_;
  serviceWatcher_ = nullptr;
  // The arguments match those given to connect, so exactly that subscription is removed.
  bus_.disconnect(QString(), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherService),
                  QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(somethingChanged()));
  emit trayAppeared(kind);
}

// Disconnects on destruction, so each early return in the constructor frees the connection.
struct XEmbedSelection::Connection {
  xcb_connection_t* connection = nullptr;
  xcb_atom_t selection = XCB_ATOM_NONE;
  ~Connection() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

XEmbedSelection::XEmbedSelection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto x11 = std::make_unique<Connection>();
  int screen = 0;
  x11->connection = xcb_connect(nullptr, &screen);
  // On error x11_ stays empty and owned() is always false.
  if (xcb_connection_has_error(x11->connection) != 0) return;
  // The selection is per screen: the one of the display name, as Qt's.
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      x11->connection, xcb_intern_atom(x11->connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
      nullptr);
  if (atom == nullptr) return;
  x11->selection = atom->atom;
  // xcb replies are malloc'd and are freed with free.
  std::free(atom);
  x11_ = std::move(x11);
}

XEmbedSelection::~XEmbedSelection() = default;

bool XEmbedSelection::owned() const {
  if (!x11_) return false;
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
      x11_->connection, xcb_get_selection_owner(x11_->connection, x11_->selection), nullptr);
  // An owner of XCB_NONE means no tray manager holds the selection.
  const bool found = owner != nullptr && owner->owner != XCB_NONE;
  std::free(owner);
  return found;
}

}  // namespace vantora
