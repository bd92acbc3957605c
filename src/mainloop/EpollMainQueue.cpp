#include "mainloop/EpollMainQueue.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "diagnostics/Diagnostics.h"

namespace vantora {

struct EpollMainQueue::Watch {
  EpollMainQueue* owner;  // null once the queue is gone
  int registeredFd;       // the descriptor epoll knows: fd, or a duplicate when fd was watched already
  bool ownsRegisteredFd;
  bool active;
  std::function<void()> onReadable;
};

struct EpollMainQueue::Timer {
  EpollMainQueue* owner;  // null once the queue is gone
  Clock::duration interval;
  Clock::time_point deadline;  // the planned time of the next tick
  bool active;
  std::function<void()> fn;
};

namespace {

using Clock = EpollMainQueue::Clock;

// start + seconds, saturating: a time past what the clock can hold never comes.
Clock::time_point after(Clock::time_point start, double seconds) {
  const double room = std::chrono::duration<double>(Clock::time_point::max() - start).count();
  if (!(seconds < room)) return Clock::time_point::max();
  return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The tick after the one planned for `planned`, on the same rhythm: planned + interval, or the
// first time of the rhythm after now when ticks were missed (a late turn brings one tick, not a burst).
Clock::time_point nextTick(Clock::time_point planned, Clock::duration interval, Clock::time_point now) {
  if (interval >= Clock::time_point::max() - planned) return Clock::time_point::max();
  Clock::time_point next = planned + interval;
  if (next > now) return next;
  const auto missed = (now - planned) / interval;  // whole intervals behind, at least 1
  if (missed >= (Clock::time_point::max() - planned) / interval - 1) return Clock::time_point::max();
  return planned + (missed + 1) * interval;
}

void sayFailed(const char* what) {
  Diagnostics::write(DiagnosticStream::Err,
                     std::string("vantora-desktop: ") + what + ": " + std::strerror(errno) + ".");
}

}  // namespace

class EpollTimerHandle final : public RepeatingTimer {
 public:
  explicit EpollTimerHandle(std::shared_ptr<EpollMainQueue::Timer> timer) : timer_(std::move(timer)) {}
  ~EpollTimerHandle() override { stop(); }
  void stop() override {
    if (!timer_->active) return;
    timer_->active = false;
    if (timer_->owner != nullptr) timer_->owner->dropped_ = true;
  }

 private:
  std::shared_ptr<EpollMainQueue::Timer> timer_;
};

class EpollWatchHandle final : public ReadableWatch {
 public:
  explicit EpollWatchHandle(std::shared_ptr<EpollMainQueue::Watch> watch) : watch_(std::move(watch)) {}
  ~EpollWatchHandle() override {
    if (watch_->owner != nullptr) {
      watch_->owner->dropWatch(*watch_);
    } else {
      watch_->active = false;
    }
  }

 private:
  std::shared_ptr<EpollMainQueue::Watch> watch_;
};

EpollMainQueue::EpollMainQueue(Now now) : now_(now) {
  batch_.reserve(kItemsPerTurn);
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) {
    sayFailed("cannot start the event loop");
    return;
  }
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = nullptr;  // the wake-up; every watch has its own non-null entry
  if (wakeFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) {
    sayFailed("cannot start the event loop");
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

EpollMainQueue::~EpollMainQueue() {
  for (const auto& watch : watches_) {
    if (watch->ownsRegisteredFd) ::close(watch->registeredFd);
    watch->ownsRegisteredFd = false;
    watch->owner = nullptr;
  }
  for (const auto& timer : timers_) timer->owner = nullptr;
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
}

void EpollMainQueue::post(std::function<void()> fn) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(fn));
    wake = !wakeSent_;
    wakeSent_ = true;
  }
  if (wake && wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);  // a full counter already wakes
  }
}

std::unique_ptr<RepeatingTimer> EpollMainQueue::startRepeating(double intervalSeconds,
                                                               std::function<void()> fn) {
  // A zero interval would spin on every turn.
  const double seconds = intervalSeconds >= 0.001 ? intervalSeconds : 0.001;
  const Clock::time_point start = now_();
  const Clock::time_point first = after(start, seconds);
  const Clock::duration interval = first == Clock::time_point::max() ? Clock::duration::max() : first - start;
  auto timer = std::make_shared<Timer>(Timer{this, interval, first, true, std::move(fn)});
  timers_.push_back(timer);
  return std::make_unique<EpollTimerHandle>(std::move(timer));
}

std::unique_ptr<ReadableWatch> EpollMainQueue::watchReadable(int fd, std::function<void()> onReadable) {
  auto watch = std::make_shared<Watch>(Watch{this, fd, false, false, std::move(onReadable)});
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = watch.get();
  if (epollFd_ >= 0 && ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0) {
    watch->active = true;
  } else if (epollFd_ >= 0 && errno == EEXIST) {
    // epoll knows a descriptor once: a second watch of it goes on a duplicate.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0 && ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, copy, &event) == 0) {
      watch->registeredFd = copy;
      watch->ownsRegisteredFd = true;
      watch->active = true;
    } else {
      sayFailed("cannot watch a descriptor");
      if (copy >= 0) ::close(copy);
    }
  } else if (epollFd_ >= 0) {
    sayFailed("cannot watch a descriptor");
  }
  if (!watch->active) dropped_ = true;
  watches_.push_back(watch);
  return std::make_unique<EpollWatchHandle>(std::move(watch));
}

void EpollMainQueue::dropWatch(Watch& watch) {
  if (watch.active) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, watch.registeredFd, nullptr);
  if (watch.ownsRegisteredFd) ::close(watch.registeredFd);
  watch.ownsRegisteredFd = false;
  watch.active = false;
  dropped_ = true;
}

int EpollMainQueue::run() {
  if (!valid()) return 1;
  while (!quit_.load(std::memory_order_acquire)) turn();
  quit_.store(false, std::memory_order_relaxed);
  return exitCode_.load(std::memory_order_relaxed);
}

void EpollMainQueue::quit(int code) {
  exitCode_.store(code, std::memory_order_relaxed);
  quit_.store(true, std::memory_order_release);
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

int EpollMainQueue::waitMs() const {
  if (batchNext_ < batch_.size() || postedLeft_ || wakeTaken_) return 0;
  Clock::time_point earliest = Clock::time_point::max();
  for (const auto& timer : timers_) {
    if (timer->active && timer->deadline < earliest) earliest = timer->deadline;
  }
  if (earliest == Clock::time_point::max()) return -1;
  const Clock::duration left = earliest - now_();
  if (left <= Clock::duration::zero()) return 0;
  // Whole milliseconds rounded up, so that nothing fires early; a far deadline takes several waits.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

void EpollMainQueue::turn() {
  if (dropped_) sweep();
  const int ready = ::epoll_wait(epollFd_, events_, kEventsPerTurn, waitMs());
  for (int i = 0; i < ready; ++i) {
    auto* watch = static_cast<Watch*>(events_[i].data.ptr);
    if (watch == nullptr) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
      wakeTaken_ = true;
      continue;
    }
    // Dropped by an earlier callback of this turn: its entry waits for the sweep.
    if (!watch->active) continue;
    watch->onReadable();
    if (quit_.load(std::memory_order_acquire)) return;
  }
  if (wakeTaken_ || postedLeft_ || batchNext_ < batch_.size()) {
    runPosted();
    if (quit_.load(std::memory_order_acquire)) return;
  }
  runTimers();
}

void EpollMainQueue::runPosted() {
  if (batchNext_ == batch_.size()) {
    batch_.clear();
    batchNext_ = 0;
    wakeTaken_ = false;
    std::lock_guard lock(mutex_);
    while (!pending_.empty() && batch_.size() < static_cast<std::size_t>(kItemsPerTurn)) {
      batch_.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    postedLeft_ = !pending_.empty();
    // Work posted from now on sends a new wake-up; while some is left the next turn does not wait.
    if (!postedLeft_) wakeSent_ = false;
  }
  while (batchNext_ < batch_.size()) {
    std::function<void()> fn = std::move(batch_[batchNext_++]);
    if (fn) fn();
    if (quit_.load(std::memory_order_acquire)) return;
  }
}

void EpollMainQueue::runTimers() {
  const Clock::time_point now = now_();
  // By index: a tick may start timers, which moves the vector but never an entry.
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    Timer& timer = *timers_[i];
    if (!timer.active || timer.deadline > now) continue;
    timer.deadline = nextTick(timer.deadline, timer.interval, now);
    timer.fn();
    if (quit_.load(std::memory_order_acquire)) return;
  }
}

void EpollMainQueue::sweep() {
  dropped_ = false;
  std::erase_if(watches_, [](const std::shared_ptr<Watch>& w) { return !w->active; });
  std::erase_if(timers_, [](const std::shared_ptr<Timer>& t) { return !t->active; });
}

}  // namespace vantora
