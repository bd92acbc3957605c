/*
 * Builds and sends desktop notifications over D-Bus to the freedesktop notification server. send()
 * composes a Notify call whose hints() carry the desktop entry and the icon as raw pixels, then
 * returns at once while a watcher reports the first refusal.
 */
#include "shell/DesktopNotifications.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QStringList>
#include <cstdio>

namespace vantora {

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QIcon icon, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), icon_(std::move(icon)) {}

QVariantMap DesktopNotifications::hints() const {
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
  // Converting to RGBA8888 makes the bytes match the 8-bit, four-channel description written
  // below.
  const QImage image =
      icon_.pixmap(kImageSize, kImageSize).toImage().convertToFormat(QImage::Format_RGBA8888);
  if (!image.isNull()) {
    // (width, height, row stride, has alpha, bits per sample, channels, RGBA bytes)
    QDBusArgument pixels;
    pixels.beginStructure();
    pixels << image.width() << image.height() << static_cast<int>(image.bytesPerLine()) << true << 8 << 4
           << QByteArray(reinterpret_cast<const char*>(image.constBits()),
                         static_cast<int>(image.sizeInBytes()));
    pixels.endStructure();
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(pixels));
  }
  return hints;
}

bool DesktopNotifications::send(const QString& title, const QString& text) {
  if (!bus_.isConnected()) return false;
  QDBusMessage notify =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kService), QStringLiteral("Notify"));
  // Replaces-id 0 asks for a new notification; no actions; expire timeout -1 leaves the duration
  // to the server.
  notify << QString::fromLatin1(kAppName) << 0u << QString::fromLatin1(kDesktopEntry) << title << text
         << QStringList() << hints() << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    // The watcher is parented to this, and deleteLater frees it once its answer is handled.
    call->deleteLater();
    const QDBusPendingReply<unsigned> reply = *call;
    // Successes are ignored, and after the first error later errors print nothing.
    if (!reply.isError() || failureReported_) return;
    failureReported_ = true;
    std::printf("vantora-desktop: the desktop did not show a notification (%s)\n",
                qPrintable(reply.error().message()));
    std::fflush(stdout);
  });
  return true;
}

}  // namespace vantora
