#pragma once
// The main queue on a plain epoll loop (no Qt): the headless run's loop. The thread that calls
// run() is the main thread; it sleeps in one epoll_wait per turn and wakes for a readable watched
// descriptor, posted work (an eventfd) or the earliest timer (the wait's timeout).
//
// A turn: the ready descriptors' callbacks, then at most kItemsPerTurn posted items, then the due
// timers. A burst of posts therefore never holds back a ready socket or a due timer. A turn
// allocates nothing of its own: a readable socket's callback is called with no heap allocation.
//
// A timer or a watch may be destroyed anywhere on the main thread, its own callback included:
// it is only marked, and what it holds goes at the start of a later turn.

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net/MainQueue.h"

namespace vantora {

class EpollMainQueue final : public MainQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // Posted items run per turn at most.
  static constexpr int kItemsPerTurn = 64;
  // Ready descriptors taken per epoll_wait; more wait for the next turn.
  static constexpr int kEventsPerTurn = 32;

  // Must be created on the thread that will call run(). now: the clock timers read (the steady
  // clock; a unit test gives its own).
  explicit EpollMainQueue(Now now = &Clock::now);
  // Main thread only. Work still queued is dropped; every thread that posts must be joined first.
  ~EpollMainQueue() override;
  EpollMainQueue(const EpollMainQueue&) = delete;
  EpollMainQueue& operator=(const EpollMainQueue&) = delete;

  // False when the epoll instance or its wake-up could not be made (a line has said so).
  bool valid() const { return epollFd_ >= 0 && wakeFd_ >= 0; }

  void post(std::function<void()> fn) override;
  std::unique_ptr<RepeatingTimer> startRepeating(double intervalSeconds, std::function<void()> fn) override;
  // Destroy the watch before closing fd: a closed number may already be another descriptor's.
  std::unique_ptr<ReadableWatch> watchReadable(int fd, std::function<void()> onReadable) override;

  // Runs turns until quit(); returns quit's code. A quit asked before run() ends the next run at once.
  int run();
  // Any thread (or a signal's pipe reader): the loop returns after the callback now running.
  void quit(int code = 0);

  struct Watch;
  struct Timer;

 private:
  friend class EpollTimerHandle;
  friend class EpollWatchHandle;

  void turn();
  int waitMs() const;  // until the earliest timer; 0 while posted work is left
  void runPosted();
  void runTimers();
  void sweep();
  void dropWatch(Watch& watch);

  const Now now_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  epoll_event events_[kEventsPerTurn] = {};

  // Posted work: handed over under the mutex; the eventfd is written only when the loop may be
  // asleep without having seen it (wakeSent_), so a burst costs one write.
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  bool wakeSent_ = false;
  // The main thread's share: items taken from pending_ and not yet run (kept across turns).
  std::vector<std::function<void()>> batch_;
  std::size_t batchNext_ = 0;
  bool postedLeft_ = false;  // pending_ still held items after the last take
  bool wakeTaken_ = false;   // the eventfd was read and pending_ not looked at since (a quit came between)

  std::atomic<bool> quit_{false};
  std::atomic<int> exitCode_{0};

  // The main thread only. Entries live here until swept, so that a callback may drop its own.
  std::vector<std::shared_ptr<Watch>> watches_;
  std::vector<std::shared_ptr<Timer>> timers_;
  bool dropped_ = false;  // some entry was dropped since the last sweep
};

}  // namespace vantora
