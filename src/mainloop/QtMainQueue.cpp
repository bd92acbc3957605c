#include "mainloop/QtMainQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace vantora {
namespace {

constexpr int kMaxMs = std::numeric_limits<int>::max();
using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded up so that nothing ever fires early.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > kMaxMs ? kMaxMs : static_cast<int>(ms);
}

Clock::duration secondsToDuration(double seconds) {
  // Clamp so that an absurd delay cannot overflow the clock arithmetic.
  constexpr double kMaxSeconds = 365.0 * 24 * 3600;
  if (!(seconds < kMaxSeconds)) seconds = kMaxSeconds;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool makeWakePipe(int& readEnd, int& writeEnd) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  for (int fd : fds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  readEnd = fds[0];
  writeEnd = fds[1];
  return true;
}

class QtRepeatingTimer final : public RepeatingTimer {
 public:
  explicit QtRepeatingTimer(QTimer* timer) : timer_(timer) {}
  ~QtRepeatingTimer() override { stop(); }
  void stop() override {
    if (!timer_) return;
    timer_->stop();
    // A tick may be stopping its own timer: let the signal finish before the timer goes.
    timer_->deleteLater();
    timer_ = nullptr;
  }

 private:
  QPointer<QTimer> timer_;
};

}  // namespace

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {
  if (makeWakePipe(wakeRead_, wakeWrite_)) {
    notifier_ = std::make_unique<QSocketNotifier>(wakeRead_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, context_.get(), [this] {
      char buffer[64];
      while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
      }
      // Run the work from a posted event rather than from inside the notifier: a nested
      // event loop in one item (a modal dialog) then still runs the items after it.
      QMetaObject::invokeMethod(
          context_.get(), [this] { drain(); }, Qt::QueuedConnection);
    });
  }
}

QtMainQueue::~QtMainQueue() {
  notifier_.reset();
  context_.reset();
  for (int fd : {wakeRead_, wakeWrite_}) {
    if (fd >= 0) ::close(fd);
  }
}

void QtMainQueue::post(std::function<void()> fn) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(fn));
    wake = !wakeSent_;
    wakeSent_ = true;
  }
  if (!wake) return;
  if (wakeWrite_ >= 0) {
    const char byte = 1;
    ssize_t ignored = ::write(wakeWrite_, &byte, 1);  // a full pipe already holds a wake-up
    (void)ignored;
  } else {
    // No pipe could be made: Qt's own queued call carries the wake-up instead.
    QMetaObject::invokeMethod(
        context_.get(), [this] { drain(); }, Qt::QueuedConnection);
  }
}

void QtMainQueue::drain() {
  std::function<void()> fn;
  bool more;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
      wakeSent_ = false;
      return;
    }
    fn = std::move(pending_.front());
    pending_.pop_front();
    more = !pending_.empty();
    if (!more) wakeSent_ = false;  // work posted from now on sends a new wake-up
  }
  // One item per turn of the loop: the next turn is booked before this item runs, so a
  // nested event loop inside it (a modal dialog) still runs the items after it, in order,
  // and work that keeps posting more cannot starve timers and sockets.
  if (more)
    QMetaObject::invokeMethod(
        context_.get(), [this] { drain(); }, Qt::QueuedConnection);
  if (fn) fn();
}

void QtMainQueue::postAfter(double delaySeconds, std::function<void()> fn) {
  if (!(delaySeconds > 0)) {  // also catches NaN
    post(std::move(fn));
    return;
  }
  // The delay counts from now, not from when the main thread gets to arming the timer.
  const Clock::time_point deadline = Clock::now() + secondsToDuration(delaySeconds);
  QObject* context = context_.get();
  // A timer belongs to the thread that starts it, so arm it on the main thread.
  post([context, deadline, fn = std::move(fn)]() mutable {
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
      timer->deleteLater();
      fn();
    });
    timer->start(millisecondsUntil(deadline));
  });
}

std::unique_ptr<RepeatingTimer> QtMainQueue::startRepeating(double intervalSeconds,
                                                            std::function<void()> fn) {
  auto* timer = new QTimer(context_.get());
  timer->setTimerType(Qt::PreciseTimer);
  double ms = std::round(intervalSeconds * 1000.0);
  // A zero interval would spin on every idle turn of the loop.
  int interval = !(ms >= 1.0) ? 1 : ms > kMaxMs ? kMaxMs : static_cast<int>(ms);
  QObject::connect(timer, &QTimer::timeout, timer, std::move(fn));
  timer->start(interval);
  return std::make_unique<QtRepeatingTimer>(timer);
}

}  // namespace vantora
