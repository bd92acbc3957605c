#include "mainloop/QtMainQueue.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>

namespace vantora {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded up so that nothing ever fires early, and at most maxStepMs: a
// later deadline is reached in several steps.
int millisecondsUntil(Clock::time_point deadline, int maxStepMs) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > maxStepMs ? maxStepMs : static_cast<int>(ms);
}

// now + seconds, saturating: a delay past what the clock can hold waits for ever.
Clock::time_point deadlineAfter(double seconds) {
  const Clock::time_point now = Clock::now();
  const double room = std::chrono::duration<double>(Clock::time_point::max() - now).count();
  if (!(seconds < room)) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A single-shot QTimer that re-arms itself until the deadline has come, then calls fn.
void armUntil(QTimer* timer, Clock::time_point deadline, int maxStepMs) {
  timer->start(millisecondsUntil(deadline, maxStepMs));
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

class QtReadableWatch final : public ReadableWatch {
 public:
  explicit QtReadableWatch(QSocketNotifier* notifier) : notifier_(notifier) {}
  ~QtReadableWatch() override {
    if (!notifier_) return;
    notifier_->setEnabled(false);
    notifier_->disconnect();
    // The watch may be dropped from inside its own callback.
    notifier_->deleteLater();
  }

 private:
  QPointer<QSocketNotifier> notifier_;
};

}  // namespace

QtMainQueue::QtMainQueue(std::chrono::milliseconds maxTimerStep)
    : maxStepMs_(static_cast<int>(
          std::clamp<std::chrono::milliseconds::rep>(maxTimerStep.count(), 1, kLongestTimerMs))),
      context_(std::make_unique<QObject>()) {
  if (wakePipe_.valid()) {
    notifier_ = std::make_unique<QSocketNotifier>(wakePipe_.readFd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, context_.get(), [this] {
      wakePipe_.drain();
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
  if (wakePipe_.valid()) {
    wakePipe_.wake();
  } else {
    // No pipe could be made: Qt's own queued call carries the wake-up instead.
    QMetaObject::invokeMethod(
        context_.get(), [this] { drain(); }, Qt::QueuedConnection);
  }
}

void QtMainQueue::drain() {
  for (int ran = 0; ran < kItemsPerTurn; ++ran) {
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
    // The next turn is booked before the first item runs, so a nested event loop inside an item
    // (a modal dialog) still runs the items after it, in order.
    if (more && ran == 0)
      QMetaObject::invokeMethod(
          context_.get(), [this] { drain(); }, Qt::QueuedConnection);
    if (fn) fn();
    if (!more) return;
  }
}

std::unique_ptr<RepeatingTimer> QtMainQueue::startRepeating(double intervalSeconds,
                                                            std::function<void()> fn) {
  auto* timer = new QTimer(context_.get());
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  // A zero interval would spin on every idle turn of the loop.
  const double interval = intervalSeconds >= 0.001 ? intervalSeconds : 0.001;
  auto deadline = std::make_shared<Clock::time_point>(deadlineAfter(interval));
  const int maxStepMs = maxStepMs_;
  QObject::connect(timer, &QTimer::timeout, timer,
                   [timer, deadline, interval, maxStepMs, fn = std::move(fn)] {
                     if (Clock::now() < *deadline) {
                       armUntil(timer, *deadline, maxStepMs);  // a long interval, or a wake-up a little early
                       return;
                     }
                     *deadline = deadlineAfter(interval);
                     armUntil(timer, *deadline, maxStepMs);
                     fn();
                   });
  armUntil(timer, *deadline, maxStepMs);
  return std::make_unique<QtRepeatingTimer>(timer);
}

std::unique_ptr<ReadableWatch> QtMainQueue::watchReadable(int fd, std::function<void()> onReadable) {
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, context_.get());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fn = std::move(onReadable)] { fn(); });
  return std::make_unique<QtReadableWatch>(notifier);
}

}  // namespace vantora
