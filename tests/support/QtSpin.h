#pragma once
// Runs the Qt event loop in a test until a condition holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace vantora::test {

// Runs the event loop until done() holds; false after timeoutMs (a bound, not a measure).
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QTimer wake;  // keeps WaitForMoreEvents from sleeping past the deadline
  wake.start(10);
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.hasExpired(timeoutMs)) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace vantora::test
