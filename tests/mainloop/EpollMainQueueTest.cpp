// The epoll main queue of the headless run: posts from any thread run once each and in order,
// a burst of posts leaves ready sockets and due timers their turn, timers keep their rhythm on a
// fake clock, callbacks may drop their own or another's timer or watch, and quit works from a
// callback and from another thread.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mainloop/EpollMainQueue.h"

namespace vantora {
namespace {

using Clock = EpollMainQueue::Clock;

// The fake clock, moved only by the test: whole nanoseconds, so that a time set is exactly the
// time read.
std::atomic<std::int64_t> gFakeNanoseconds{0};
constexpr std::int64_t kFakeStart = 1'000'000'000'000;  // an arbitrary start: 1000 s
void setFakeSeconds(double seconds) { gFakeNanoseconds = std::llround(seconds * 1e9); }
double fakeSeconds() { return static_cast<double>(gFakeNanoseconds.load()) / 1e9; }
Clock::time_point fakeNow() {
  return Clock::time_point(std::chrono::nanoseconds(kFakeStart + gFakeNanoseconds.load()));
}

// A pair of connected datagram sockets: writing to one end makes the other readable.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void send() const { EXPECT_EQ(::send(fd[1], "x", 1, 0), 1); }
  bool take() const {
    char byte;
    return ::recv(fd[0], &byte, 1, 0) == 1;
  }
  int readEnd() const { return fd[0]; }
  int fd[2] = {-1, -1};
};

// Runs the loop for `turns` more turns (each posted step costs one), then quits.
void quitAfterTurns(EpollMainQueue& queue, int turns) {
  if (turns <= 0) {
    queue.quit(0);
    return;
  }
  queue.post([&queue, turns] { quitAfterTurns(queue, turns - 1); });
}

TEST(EpollMainQueueTest, PostsFromSeveralThreadsRunOnceEachInOrderPerThread) {
  EpollMainQueue queue;
  ASSERT_TRUE(queue.valid());
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<int>> seen(kThreads);
  int total = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue.post([&, t, i] {
          seen[t].push_back(i);
          if (++total == kThreads * kPerThread) queue.quit(0);
        });
      }
    });
  }
  EXPECT_EQ(queue.run(), 0);
  for (auto& p : posters) p.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread)) << "thread " << t;
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t << " out of order";
  }
}

TEST(EpollMainQueueTest, ABurstOfPostsLeavesAReadySocketAndADueTimerTheirTurn) {
  setFakeSeconds(0.0);
  EpollMainQueue queue(&fakeNow);
  constexpr int kBurst = 20 * EpollMainQueue::kItemsPerTurn;
  int ran = 0;
  int ranAtFirstTick = -1;
  int ranAtSocket = -1;
  SocketPair sockets;
  auto timer = queue.startRepeating(1.0, [&] {
    if (ranAtFirstTick < 0) ranAtFirstTick = ran;
  });
  std::unique_ptr<ReadableWatch> watch;
  for (int i = 0; i < kBurst; ++i) {
    queue.post([&, i] {
      ++ran;
      if (i == 0) setFakeSeconds(1.0);  // the timer is due from now on
      if (i == kBurst / 2) {
        // Readable from the next turn on, with half the burst still waiting.
        watch = queue.watchReadable(sockets.readEnd(), [&] {
          if (ranAtSocket < 0) ranAtSocket = ran;
          sockets.take();
        });
        sockets.send();
      }
      if (ran == kBurst) queue.quit(0);
    });
  }
  EXPECT_EQ(queue.run(), 0);
  EXPECT_EQ(ran, kBurst);
  // The timer ticks in the turn that ran the first items, the socket in the turn after the one
  // that made it readable: neither waits for the burst to end.
  EXPECT_GE(ranAtFirstTick, 1);
  EXPECT_LE(ranAtFirstTick, EpollMainQueue::kItemsPerTurn);
  EXPECT_GT(ranAtSocket, kBurst / 2);
  EXPECT_LE(ranAtSocket, kBurst / 2 + 2 * EpollMainQueue::kItemsPerTurn);
}

struct RhythmCase {
  std::string name;
  double interval;
  std::vector<double> clock;  // the fake clock's times, one turn of the loop at each
  std::vector<double> ticks;  // the times at which the timer must tick
};

class EpollTimerRhythmTest : public ::testing::TestWithParam<RhythmCase> {};

TEST_P(EpollTimerRhythmTest, TicksAtTheTimesOfItsRhythm) {
  const RhythmCase& c = GetParam();
  setFakeSeconds(0.0);
  EpollMainQueue queue(&fakeNow);
  std::vector<double> ticks;
  auto timer = queue.startRepeating(c.interval, [&] { ticks.push_back(fakeSeconds()); });
  // Each step sets the clock and books the next: one turn, so one look at the timers, per time.
  std::size_t next = 0;
  std::function<void()> step = [&] {
    if (next == c.clock.size()) {
      queue.quit(0);
      return;
    }
    setFakeSeconds(c.clock[next++]);
    queue.post(step);
  };
  queue.post(step);
  EXPECT_EQ(queue.run(), 0);
  ASSERT_EQ(ticks.size(), c.ticks.size()) << c.name;
  for (std::size_t i = 0; i < ticks.size(); ++i)
    EXPECT_DOUBLE_EQ(ticks[i], c.ticks[i]) << c.name << " tick " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rhythms, EpollTimerRhythmTest,
    ::testing::Values(RhythmCase{"OnTime", 1.0, {0.5, 0.999, 1.0, 1.5, 2.0, 3.0}, {1.0, 2.0, 3.0}},
                      // A late turn does not move the rhythm: the next tick is still planned at 2.0.
                      RhythmCase{"LateTurnKeepsTheRhythm", 1.0, {1.3, 1.9, 2.0, 2.9, 3.0}, {1.3, 2.0, 3.0}},
                      // Missed ticks bring one tick, not a burst, and the rhythm goes on from where it was.
                      RhythmCase{"MissedTicksBringOne", 1.0, {3.5, 3.6, 3.99, 4.0}, {3.5, 4.0}},
                      RhythmCase{
                          "ShortInterval", 0.25, {0.25, 0.3, 0.5, 0.6, 0.75, 1.0}, {0.25, 0.5, 0.75, 1.0}},
                      // Too short to mean anything: taken as one millisecond rather than a spin.
                      RhythmCase{"ZeroIsOneMillisecond", 0.0, {0.0005, 0.001, 0.0015, 0.002}, {0.001, 0.002}},
                      // Longer than one wait of epoll (24.8 days) and than any clock: reached, or never.
                      RhythmCase{"ThreeYears", 1e8, {5e7, 99999999.0, 1e8}, {1e8}},
                      RhythmCase{"PastTheClock", 1e300, {1e6, 1e9, 9e9}, {}},
                      RhythmCase{"Infinite", INFINITY, {1e9, 9e9}, {}}),
    [](const ::testing::TestParamInfo<RhythmCase>& info) { return info.param.name; });

// Who drops what inside a turn in which both callbacks are due.
enum class Drop { TimerItself, WatchItself, WatchDropsOtherWatch, WatchDropsTimer, TimerDropsWatch };

struct DropCase {
  std::string name;
  Drop drop;
};

class EpollDropTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(EpollDropTest, ADroppedCallbackIsNeverCalledAgainAndTheLoopGoesOn) {
  const Drop drop = GetParam().drop;
  setFakeSeconds(0.0);
  EpollMainQueue queue(&fakeNow);
  SocketPair a, b;
  int timerTicks = 0, aCalls = 0, bCalls = 0;
  std::unique_ptr<RepeatingTimer> timer;
  std::unique_ptr<ReadableWatch> watchA, watchB;
  timer = queue.startRepeating(1.0, [&] {
    ++timerTicks;
    if (drop == Drop::TimerItself) timer.reset();
    if (drop == Drop::TimerDropsWatch) watchA.reset();
  });
  // A watch leaves its datagram unread, so that it stays readable turn after turn.
  watchA = queue.watchReadable(a.readEnd(), [&] {
    ++aCalls;
    if (drop == Drop::WatchItself) watchA.reset();
    if (drop == Drop::WatchDropsOtherWatch) watchB.reset();
    if (drop == Drop::WatchDropsTimer) timer.reset();
  });
  watchB = queue.watchReadable(b.readEnd(), [&] {
    ++bCalls;
    if (drop == Drop::WatchDropsOtherWatch) watchA.reset();
  });
  a.send();
  b.send();
  // Five turns, each a second later: the timer is due in every one of them.
  std::function<void()> step = [&] {
    if (fakeSeconds() >= 5.0) {
      queue.quit(0);
      return;
    }
    setFakeSeconds(fakeSeconds() + 1.0);
    queue.post(step);
  };
  queue.post(step);
  EXPECT_EQ(queue.run(), 0);

  switch (drop) {
    case Drop::TimerItself:
      EXPECT_EQ(timerTicks, 1);
      EXPECT_GE(aCalls, 5);
      break;
    case Drop::WatchItself:
      EXPECT_EQ(aCalls, 1);
      EXPECT_GE(bCalls, 5);
      EXPECT_GE(timerTicks, 2);
      break;
    case Drop::WatchDropsOtherWatch:
      // Whichever ran first dropped the other, which was ready in the same turn.
      EXPECT_TRUE((aCalls == 0) != (bCalls == 0)) << aCalls << " and " << bCalls;
      EXPECT_GE(aCalls + bCalls, 5);
      break;
    case Drop::WatchDropsTimer:
      EXPECT_EQ(timerTicks, 0) << "the timer was due in the turn that dropped it";
      break;
    case Drop::TimerDropsWatch:
      // The watch ran once in the first turn, before the timers; never after the tick.
      EXPECT_EQ(aCalls, 1);
      EXPECT_GE(timerTicks, 2);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Drops, EpollDropTest,
                         ::testing::Values(DropCase{"TimerItself", Drop::TimerItself},
                                           DropCase{"WatchItself", Drop::WatchItself},
                                           DropCase{"WatchDropsOtherWatch", Drop::WatchDropsOtherWatch},
                                           DropCase{"WatchDropsTimer", Drop::WatchDropsTimer},
                                           DropCase{"TimerDropsWatch", Drop::TimerDropsWatch}),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

TEST(EpollMainQueueTest, QuitFromACallbackEndsTheTurnAndTheRestRunsOnTheNextRun) {
  EpollMainQueue queue;
  SocketPair sockets;
  std::vector<std::string> order;
  auto watch = queue.watchReadable(sockets.readEnd(), [&] {
    order.push_back("socket");
    sockets.take();
    queue.quit(7);
  });
  queue.post([&] { order.push_back("posted"); });
  sockets.send();
  EXPECT_EQ(queue.run(), 7);
  EXPECT_EQ(order, std::vector<std::string>{"socket"});
  // The item left behind runs on the next run, which then needs a quit of its own.
  queue.post([&] { queue.quit(0); });
  EXPECT_EQ(queue.run(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"socket", "posted"}));
}

TEST(EpollMainQueueTest, QuitFromAnotherThreadWakesALoopWithNothingToDo) {
  EpollMainQueue queue;
  int ticks = 0;
  // Far away: the loop sleeps in epoll_wait with a long timeout until the quit wakes it.
  auto timer = queue.startRepeating(3600.0, [&] { ++ticks; });
  std::thread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.quit(3);
  });
  EXPECT_EQ(queue.run(), 3);
  quitter.join();
  EXPECT_EQ(ticks, 0);
}

TEST(EpollMainQueueTest, AQuitAskedBeforeRunEndsItAtOnceAndOnlyOnce) {
  EpollMainQueue queue;
  int ran = 0;
  queue.quit(4);
  queue.post([&] { ++ran; });
  EXPECT_EQ(queue.run(), 4);
  EXPECT_EQ(ran, 0);
  queue.post([&] { queue.quit(5); });
  EXPECT_EQ(queue.run(), 5);
  EXPECT_EQ(ran, 1);
}

TEST(EpollMainQueueTest, TwoWatchesOfOneDescriptorAreBothCalledAndDropEachOnItsOwn) {
  EpollMainQueue queue;
  SocketPair sockets;
  int first = 0, second = 0;
  auto one = queue.watchReadable(sockets.readEnd(), [&] { ++first; });
  auto two = queue.watchReadable(sockets.readEnd(), [&] {
    ++second;
    one.reset();
  });
  sockets.send();
  quitAfterTurns(queue, 3);
  EXPECT_EQ(queue.run(), 0);
  EXPECT_LE(first, 1);
  EXPECT_GE(second, 3);
  two.reset();
  // Both dropped: the descriptor is no longer watched at all.
  const int secondBefore = second;
  quitAfterTurns(queue, 3);
  EXPECT_EQ(queue.run(), 0);
  EXPECT_EQ(second, secondBefore);
}

TEST(EpollMainQueueTest, TimersAndWatchesMayOutliveTheQueue) {
  SocketPair sockets;
  std::unique_ptr<RepeatingTimer> timer;
  std::unique_ptr<ReadableWatch> watch;
  {
    EpollMainQueue queue;
    timer = queue.startRepeating(1.0, [] {});
    watch = queue.watchReadable(sockets.readEnd(), [] {});
  }
  timer->stop();
  timer.reset();
  watch.reset();
  sockets.send();
  EXPECT_TRUE(sockets.take());
}

}  // namespace
}  // namespace vantora
