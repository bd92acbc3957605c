#pragma once
// The main queue of the unit tests and benchmarks: a poll() loop of its own, run by whichever
// thread calls its run functions. Like the program's loop it watches descriptors, so a server
// reads its socket on this thread exactly as it does in the program.
//
// Time is either the test's (Manual: it moves only through advance(), so timers are exact) or
// the steady clock (Real). Posting is safe from any thread and wakes a waiting poll().

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "PostedRepeatingTimer.h"
#include "net/MainQueue.h"

namespace vantora::test {

class PollMainQueue final : public MainQueue {
 public:
  enum class Time { Manual, Real };
  using Clock = std::chrono::steady_clock;

  explicit PollMainQueue(Time time = Time::Manual)
      : time_(time), start_(Clock::now()), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~PollMainQueue() override {
    if (wakeFd_ >= 0) close(wakeFd_);
  }
  PollMainQueue(const PollMainQueue&) = delete;
  PollMainQueue& operator=(const PollMainQueue&) = delete;

  void post(std::function<void()> fn) override { postAfter(0.0, std::move(fn)); }

  // Any thread: fn runs once delaySeconds have passed on this queue's clock.
  void postAfter(double delaySeconds, std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      const double due = now_locked() + (delaySeconds > 0 ? delaySeconds : 0.0);
      items_.emplace(Key{due, seq_++}, std::move(fn));
    }
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
  }

  std::unique_ptr<RepeatingTimer> startRepeating(double interval, std::function<void()> fn) override {
    return repeatOnQueue(*this, interval, std::move(fn));
  }

  std::unique_ptr<ReadableWatch> watchReadable(int fd, std::function<void()> onReadable) override {
    auto entry = std::make_shared<Watch>(Watch{fd, std::move(onReadable), true});
    watches_.push_back(entry);
    return std::make_unique<WatchHandle>(entry);
  }

  double now() const {
    std::lock_guard lock(mutex_);
    return now_locked();
  }

  // One turn: the earliest due item, or else one readable descriptor's callback (waiting up to
  // waitMs for one). False when there was nothing to run.
  bool runOne(int waitMs = 0) {
    if (auto fn = takeDue()) {
      (*fn)();
      return true;
    }
    return serveReadable(waitMs, /*all=*/false) > 0;
  }

  // Every readable descriptor and every due item, until nothing more is ready right now.
  int runPending() {
    int ran = 0;
    for (;;) {
      int now = serveReadable(0, /*all=*/true);
      while (auto fn = takeDue()) {
        (*fn)();
        ++now;
      }
      if (now == 0) return ran;
      ran += now;
    }
  }

  // Runs turns until done() holds, waiting in poll() between them; false after limit (a guard
  // against hangs, never a measure). With Manual time, timers move only through advance().
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      runPending();
      if (done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      int waitMs = static_cast<int>(std::min<std::int64_t>(left.count(), 50));
      if (time_ == Time::Real) {
        const double in = nextDueIn();
        if (in >= 0) waitMs = std::min(waitMs, static_cast<int>(in * 1000.0) + 1);
      }
      waitForWork(waitMs);
    }
  }

  // Manual time: moves the clock forward, running items and sockets in due order at their times.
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

  // How far ahead the earliest item is due (0 when due now); -1 when none waits.
  double nextDueIn() const {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return -1.0;
    const double in = items_.begin()->first.due - now_locked();
    return in > 0 ? in : 0.0;
  }

  std::size_t pendingCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  struct Key {
    double due;
    std::uint64_t seq;
    bool operator<(const Key& o) const { return due < o.due || (due == o.due && seq < o.seq); }
  };
  struct Watch {
    int fd;
    std::function<void()> onReadable;
    bool active;
  };
  class WatchHandle final : public ReadableWatch {
   public:
    explicit WatchHandle(std::shared_ptr<Watch> w) : watch_(std::move(w)) {}
    // May run inside the watch's own callback: the entry is only marked, and swept later.
    ~WatchHandle() override { watch_->active = false; }

   private:
    std::shared_ptr<Watch> watch_;
  };

  double now_locked() const {
    if (time_ == Time::Manual) return now_;
    return std::chrono::duration<double>(Clock::now() - start_).count();
  }

  std::unique_ptr<std::function<void()>> takeDue() {
    std::lock_guard lock(mutex_);
    if (items_.empty() || items_.begin()->first.due > now_locked()) return nullptr;
    auto fn = std::make_unique<std::function<void()>>(std::move(items_.begin()->second));
    items_.erase(items_.begin());
    return fn;
  }

  // Calls the callback of readable descriptors (all of them, or the first): how many ran.
  // Its scratch is kept between turns, so that a turn allocates nothing of its own, as the
  // program's loop does not: a test can then count the allocations of what a turn runs.
  int serveReadable(int waitMs, bool all) {
    std::erase_if(watches_, [](const std::shared_ptr<Watch>& w) { return !w->active; });
    if (watches_.empty()) return 0;
    std::vector<pollfd> fds;
    fds.swap(spareFds_);  // a callback that runs the queue again finds the spares taken
    fds.clear();
    for (const auto& w : watches_) fds.push_back({w->fd, POLLIN, 0});
    std::vector<std::shared_ptr<Watch>> snapshot;  // a callback may add or drop watches
    snapshot.swap(spareSnapshot_);
    int ran = 0;
    if (poll(fds.data(), fds.size(), waitMs) > 0) {
      snapshot.assign(watches_.begin(), watches_.end());
      for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (fds[i].revents == 0 || !snapshot[i]->active) continue;
        snapshot[i]->onReadable();
        ++ran;
        if (!all) break;
      }
    }
    snapshot.clear();
    spareSnapshot_.swap(snapshot);
    spareFds_.swap(fds);
    return ran;
  }

  // Sleeps in poll() until a watched descriptor is readable, work is posted, or waitMs pass.
  void waitForWork(int waitMs) {
    std::erase_if(watches_, [](const std::shared_ptr<Watch>& w) { return !w->active; });
    std::vector<pollfd> fds;
    for (const auto& w : watches_) fds.push_back({w->fd, POLLIN, 0});
    if (wakeFd_ >= 0) fds.push_back({wakeFd_, POLLIN, 0});
    if (poll(fds.data(), fds.size(), waitMs) > 0 && wakeFd_ >= 0 && fds.back().revents != 0) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
    }
  }

  const Time time_;
  const Clock::time_point start_;
  const int wakeFd_;
  mutable std::mutex mutex_;  // guards the items and the manual clock
  double now_ = 0.0;
  std::uint64_t seq_ = 0;
  std::multimap<Key, std::function<void()>> items_;
  std::vector<std::shared_ptr<Watch>> watches_;  // the running thread only
  std::vector<pollfd> spareFds_;                 // serveReadable's scratch, kept for the next turn
  std::vector<std::shared_ptr<Watch>> spareSnapshot_;
};

}  // namespace vantora::test
