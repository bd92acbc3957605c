#pragma once
// A dbus-daemon of the test's own (a session bus nobody else uses), stopped with the test.

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QUuid>

namespace vantora::test {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments(
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    daemon_.start();
    if (!daemon_.waitForReadyRead(5000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateSessionBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool isRunning() const { return !address_.isEmpty(); }
  const QString& address() const { return address_; }
  // A new connection to this bus (each with its own unique name, as separate programs have).
  QDBusConnection connect() {
    const QString name = QStringLiteral("vantora-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace vantora::test
