#pragma once
// A deterministic main queue for unit tests: nothing runs until the test says so,
// and time only moves when the test advances the clock.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "PostedRepeatingTimer.h"
#include "net/MainQueue.h"

namespace vantora::test {

class ManualMainQueue final : public MainQueue {
 public:
  void post(std::function<void()> fn) override { postAfter(0.0, std::move(fn)); }

  void postAfter(double delaySeconds, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    double due = now_ + (delaySeconds > 0 ? delaySeconds : 0.0);
    items_.emplace(Key{due, seq_++}, std::move(fn));
  }

  std::unique_ptr<RepeatingTimer> startRepeating(double interval, std::function<void()> fn) override {
    return repeatOnQueue(*this, interval, std::move(fn));
  }

  double now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Runs every item due at the current time (including ones they post for now). Returns how many ran.
  int runPending() {
    int ran = 0;
    while (auto fn = takeDue()) {
      (*fn)();
      ++ran;
    }
    return ran;
  }

  // Runs the earliest item that is due now, if any: one main-queue turn.
  bool runOne() {
    auto fn = takeDue();
    if (!fn) return false;
    (*fn)();
    return true;
  }

  // How far in the future the earliest item is due (0 when it is due now); -1 when empty.
  double nextDueIn() const {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return -1.0;
    double in = items_.begin()->first.due - now_;
    return in > 0 ? in : 0.0;
  }

  // Moves the clock forward, running items in due order at their due times.
  void advance(double seconds) {
    double target;
    {
      std::lock_guard lock(mutex_);
      target = now_ + seconds;
    }
    for (;;) {
      runPending();
      std::lock_guard lock(mutex_);
      if (items_.empty() || items_.begin()->first.due > target) break;
      now_ = items_.begin()->first.due;
    }
    std::lock_guard lock(mutex_);
    now_ = target;
  }

  std::size_t pendingCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  struct Key {
    double due;
    unsigned long seq;
    bool operator<(const Key& o) const { return due < o.due || (due == o.due && seq < o.seq); }
  };

  std::unique_ptr<std::function<void()>> takeDue() {
    std::lock_guard lock(mutex_);
    if (items_.empty() || items_.begin()->first.due > now_) return nullptr;
    auto fn = std::make_unique<std::function<void()>>(std::move(items_.begin()->second));
    items_.erase(items_.begin());
    return fn;
  }

  mutable std::mutex mutex_;
  double now_ = 0.0;
  unsigned long seq_ = 0;
  std::multimap<Key, std::function<void()>> items_;
};

}  // namespace vantora::test
