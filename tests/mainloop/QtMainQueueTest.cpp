/*
 * These tests check that QtMainQueue runs posted work and repeating timers on the thread that
 * turns the Qt loop, in order. test::spinUntil turns that loop until a condition holds. The helper
 * once() builds a one-shot delay out of a repeating timer and is also used as a marker, showing
 * that time has passed without a stopped timer ticking. A second constructor takes a step length
 * so that long delays can be tried quickly. Work left when a queue is destroyed is also checked.
 * main creates the QCoreApplication that every test relies on.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "QtSpin.h"
#include "mainloop/QtMainQueue.h"

namespace vantora {
namespace {

using test::spinUntil;

// Runs fn once, delaySeconds from now: a repeating timer that stops at its first tick.
std::unique_ptr<RepeatingTimer> once(QtMainQueue& queue, double delaySeconds, std::function<void()> fn) {
  // The timer lives in a shared slot so that its own callback can reach and stop it, even though
  // startRepeating returns the timer only after the callback has been built.
  auto timer = std::make_shared<std::unique_ptr<RepeatingTimer>>();
  *timer = queue.startRepeating(delaySeconds, [timer, fn = std::move(fn)] {
    (*timer)->stop();
    fn();
  });
  // Handle gives the caller an owning RepeatingTimer, so destroying or stopping the handle also
  // stops the inner timer that the slot holds.
  struct Handle final : RepeatingTimer {
    explicit Handle(std::shared_ptr<std::unique_ptr<RepeatingTimer>> t) : timer(std::move(t)) {}
    ~Handle() override { stop(); }
    void stop() override {
      // The slot is checked before use, so stop() does nothing when it holds no timer.
      if (*timer) (*timer)->stop();
    }
    std::shared_ptr<std::unique_ptr<RepeatingTimer>> timer;
  };
  return std::make_unique<Handle>(timer);
}

class QtMainQueueTest : public ::testing::Test {
 protected:
  // This is taken when the fixture is built on the test thread, the same thread that turns the Qt
  // loop inside spinUntil.
  std::thread::id mainThread = std::this_thread::get_id();
  QtMainQueue queue;
};

TEST_F(QtMainQueueTest, PostRunsOnTheMainThreadFirstInFirstOut) {
  std::vector<int> ran;
  bool offThread = false;
  for (int i = 0; i < 100; ++i) {
    queue.post([&, i] {
      offThread |= std::this_thread::get_id() != mainThread;
      ran.push_back(i);
    });
  }
  // Nothing may have run yet, because the loop has not been turned since the posts.
  EXPECT_TRUE(ran.empty()) << "post must not run the work inline";
  ASSERT_TRUE(spinUntil([&] { return ran.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_FALSE(offThread);
}

TEST_F(QtMainQueueTest, PostsFromManyThreadsAllRunOnTheMainThreadInEachThreadsOrder) {
  constexpr int kThreads = 4, kEach = 500;
  // Each inner vector and total are changed only by posted work on the main thread, so the posting
  // threads need no lock.
  std::vector<std::vector<int>> seen(kThreads);  // touched on the main thread only
  int total = 0;
  bool offThread = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        queue.post([&, t, i] {
          offThread |= std::this_thread::get_id() != mainThread;
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  // All 2000 posts are queued once the threads are joined, and only then is the loop turned.
  for (auto& th : threads) th.join();
  ASSERT_TRUE(spinUntil([&] { return total == kThreads * kEach; }));
  EXPECT_FALSE(offThread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    // Only each thread's own order is checked; how the four threads interleave is left open.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(QtMainQueueTest, RepeatingTimerTicksOnTheMainThreadUntilATickStopsIt) {
  int ticks = 0;
  bool offThread = false;
  std::unique_ptr<RepeatingTimer> timer;
  timer = queue.startRepeating(0.005, [&] {
    offThread |= std::this_thread::get_id() != mainThread;
    // timer is already assigned here, because the first tick comes one interval after
    // startRepeating returns.
    if (++ticks == 3) timer->stop();
  });
  EXPECT_EQ(ticks, 0) << "the first tick comes one interval from now";
  ASSERT_TRUE(spinUntil([&] { return ticks >= 3; }));
  bool later = false;
  // A 0.05 s marker is ten 0.005 s intervals, so a timer that failed to stop would have ticked
  // again before later is set.
  auto marker = once(queue, 0.05, [&] { later = true; });  // ten more intervals
  ASSERT_TRUE(spinUntil([&] { return later; }));
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(offThread);
}

TEST_F(QtMainQueueTest, DestroyingTheTimerStopsIt) {
  int ticks = 0;
  auto timer = queue.startRepeating(0.005, [&] { ++ticks; });
  ASSERT_TRUE(spinUntil([&] { return ticks >= 1; }));
  // Destroying the handle must be enough to stop it, with no call to stop().
  timer.reset();
  int seen = ticks;
  bool later = false;
  auto marker = once(queue, 0.05, [&] { later = true; });
  ASSERT_TRUE(spinUntil([&] { return later; }));
  EXPECT_EQ(ticks, seen);
}

TEST_F(QtMainQueueTest, AnItemThatRunsANestedEventLoopKeepsTheOrder) {
  std::string order;
  queue.post([&] {
    order += "<";
    // The nested spin turns the loop, so "a" and "b" run inside it and bring order to "<ab", size
    // 3, before ">" is added.
    spinUntil([&] { return order.size() == 3; }, 2000);  // like a modal dialog
    order += ">";
  });
  queue.post([&] { order += "a"; });
  queue.post([&] { order += "b"; });
  ASSERT_TRUE(spinUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, "<ab>");
}

TEST_F(QtMainQueueTest, WorkThatKeepsPostingItselfDoesNotStarveTimers) {
  bool stop = false;
  int spins = 0;
  std::function<void()> again = [&] {
    ++spins;
    // The work posts itself again as long as stop is false, so the queue is never empty; the 20 ms
    // timer must still get a turn.
    if (!stop) queue.post(again);
  };
  queue.post(again);
  auto timer = once(queue, 0.02, [&] { stop = true; });
  ASSERT_TRUE(spinUntil([&] { return stop; })) << "the timer never got a turn";
  EXPECT_GT(spins, 1);
}

// A delay longer than one timer step (24.8 days in the program) is reached in several steps and
// never fires at the end of the first one. Steps of 10 ms stand in for the long ones here.
TEST(QtMainQueueLongDelay, DelaysLongerThanOneTimerStepFireAtTheirTimeNotEarlier) {
  using Clock = std::chrono::steady_clock;
  // With 10 ms steps, the 0.12 s delay needs 12 steps and the 0.1 s interval needs 10, so firing
  // at the end of the first step would show up as early times.
  QtMainQueue queue(std::chrono::milliseconds(10));
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> onceAt;
  std::vector<Clock::time_point> ticks;
  auto single = once(queue, 0.12, [&] { onceAt = Clock::now(); });
  auto timer = queue.startRepeating(0.1, [&] { ticks.push_back(Clock::now()); });
  ASSERT_TRUE(spinUntil([&] { return onceAt && ticks.size() >= 2; }));
  timer->stop();
  EXPECT_GE(*onceAt - start, std::chrono::milliseconds(120));
  EXPECT_GE(ticks[0] - start, std::chrono::milliseconds(100));
  // The gap between ticks is checked too, so the second tick also has to wait a full 100 ms.
  EXPECT_GE(ticks[1] - ticks[0], std::chrono::milliseconds(100));
}

TEST(QtMainQueueLifetime, WorkStillQueuedWhenTheQueueGoesIsDropped) {
  auto queue = std::make_unique<QtMainQueue>();
  bool ran = false;
  queue->post([&] { ran = true; });
  auto timer = queue->startRepeating(0.005, [&] { ran = true; });
  // The queue goes while both the posted item and the 5 ms timer are still pending.
  queue.reset();
  timer->stop();  // outliving the queue is harmless

  QtMainQueue other;
  bool marker = false;
  auto later = once(other, 0.05, [&] { marker = true; });
  // A second queue turns the Qt loop for 50 ms, ten intervals of the dead timer, long enough for
  // either dropped item to have run if it were still there.
  ASSERT_TRUE(spinUntil([&] { return marker; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vantora

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The Qt loop needs a QCoreApplication; it is built after InitGoogleTest has taken the gtest
  // flags out of argv.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
