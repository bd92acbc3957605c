#pragma once
// A real main queue for threaded tests and benchmarks: one thread runs posted
// functions first in, first out, and delayed ones at their deadline.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "PostedRepeatingTimer.h"
#include "net/MainQueue.h"

namespace vantora::test {

class ThreadMainQueue final : public MainQueue {
 public:
  using Clock = std::chrono::steady_clock;

  ThreadMainQueue() : thread_([this] { run(); }) {}

  ~ThreadMainQueue() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wakeup_.notify_all();
    thread_.join();
  }

  void post(std::function<void()> fn) override { postAfter(0.0, std::move(fn)); }

  void postAfter(double delaySeconds, std::function<void()> fn) override {
    auto due = Clock::now();
    if (delaySeconds > 0) {
      due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delaySeconds));
    }
    {
      std::lock_guard lock(mutex_);
      items_.emplace(Key{due, seq_++}, std::move(fn));
    }
    wakeup_.notify_all();
  }

  std::unique_ptr<RepeatingTimer> startRepeating(double interval, std::function<void()> fn) override {
    return repeatOnQueue(*this, interval, std::move(fn));
  }

  std::thread::id threadId() const { return thread_.get_id(); }

  // Runs fn on the queue thread and returns once it has run (after everything posted before it).
  void runSync(std::function<void()> fn) {
    std::promise<void> done;
    post([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  struct Key {
    Clock::time_point due;
    unsigned long seq;
    bool operator<(const Key& o) const { return due < o.due || (due == o.due && seq < o.seq); }
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (quit_) return;
      if (items_.empty()) {
        wakeup_.wait(lock);
        continue;
      }
      auto due = items_.begin()->first.due;
      if (due > Clock::now()) {
        wakeup_.wait_until(lock, due);
        continue;
      }
      auto fn = std::move(items_.begin()->second);
      items_.erase(items_.begin());
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wakeup_;
  bool quit_ = false;
  unsigned long seq_ = 0;
  std::multimap<Key, std::function<void()>> items_;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace vantora::test
