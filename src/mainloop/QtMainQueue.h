#pragma once
// The main queue on Qt's event loop: work posted from any thread runs on the thread that created
// the queue (the one running QCoreApplication::exec), and that thread reads watched sockets.

#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "net/MainQueue.h"
#include "net/WakePipe.h"

class QSocketNotifier;

namespace vantora {

class QtMainQueue final : public MainQueue {
 public:
  // A QTimer takes at most INT_MAX ms (24.8 days): a later deadline is reached in steps.
  static constexpr int kLongestTimerMs = std::numeric_limits<int>::max();

  // Must be created on the main thread, after the QCoreApplication. maxTimerStep: the longest
  // single timer step (shorter only in tests, to see a long delay taken in several steps).
  explicit QtMainQueue(std::chrono::milliseconds maxTimerStep = std::chrono::milliseconds(kLongestTimerMs));
  // Main thread only. Work still queued is dropped; every thread that posts must be joined first.
  ~QtMainQueue() override;
  QtMainQueue(const QtMainQueue&) = delete;
  QtMainQueue& operator=(const QtMainQueue&) = delete;

  void post(std::function<void()> fn) override;
  std::unique_ptr<RepeatingTimer> startRepeating(double intervalSeconds, std::function<void()> fn) override;
  std::unique_ptr<ReadableWatch> watchReadable(int fd, std::function<void()> onReadable) override;

  // Posted items run per turn of the loop at most: a burst costs few turns, and timers and
  // sockets still get theirs.
  static constexpr int kItemsPerTurn = 64;

 private:
  void drain();  // main thread: runs the oldest posted items

  const int maxStepMs_;  // the longest single step of a timer
  // Posted work is handed over under our own mutex and the main thread is woken through
  // a pipe, so the hand-over never depends on Qt's cross-thread event posting.
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  bool wakeSent_ = false;
  WakePipe wakePipe_;
  // Lives on the main thread; timers and the fallback path hang on it and die with it.
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vantora
