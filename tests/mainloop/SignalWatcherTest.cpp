// The one signal watcher of the tray and the headless run, on both their main queues (Qt's
// event loop and the epoll loop) with real signals: a quit comes first, a burst of SIGUSR1 is
// answered once, the second copy's request is passed on, and the dispositions found are put back.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>

#include "QtSpin.h"
#include "mainloop/EpollMainQueue.h"
#include "mainloop/QtMainQueue.h"
#include "mainloop/SignalWatcher.h"

namespace vantora {
namespace {

// Each main queue with a way to turn its loop until a condition holds (false after a bound).
struct OnQt {
  QtMainQueue queue;
  bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    return test::spinUntil(done, timeoutMs);
  }
};

struct OnEpoll {
  EpollMainQueue queue;
  bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (done()) return true;
    bool held = false;
    auto check = queue.startRepeating(0.005, [&] {
      held = done();
      if (held || std::chrono::steady_clock::now() >= deadline) queue.quit(0);
    });
    queue.run();
    return held;
  }
};

template <typename Loop>
class SignalWatcherTest : public ::testing::Test {
 protected:
  // Turns of the loop for a while, so that a late second answer would be seen.
  void spinFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    loop.spinUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
  }
  bool spinUntil(const std::function<bool()>& done) { return loop.spinUntil(done); }
  Loop loop;
};

using Loops = ::testing::Types<OnQt, OnEpoll>;
TYPED_TEST_SUITE(SignalWatcherTest, Loops);

TYPED_TEST(SignalWatcherTest, AQuitWaitingBehindABurstOfSigusr1IsServedAndTheBurstIsNot) {
  int quits = 0, writes = 0;
  SignalWatcher watcher(
      this->loop.queue, [&] { ++quits; }, [&] { ++writes; });
  ASSERT_TRUE(watcher.watching());
  for (int i = 0; i < 2000; ++i) ::raise(SIGUSR1);
  ::raise(SIGTERM);
  ASSERT_TRUE(this->spinUntil([&] { return quits > 0; })) << "SIGTERM was not answered";
  this->spinFor(100);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(writes, 0) << "the log was written on the way out";
}

TYPED_TEST(SignalWatcherTest, ABurstOfSigusr1IsAnsweredOnceAndALaterOneAgain) {
  int quits = 0, writes = 0;
  SignalWatcher watcher(
      this->loop.queue, [&] { ++quits; }, [&] { ++writes; });
  for (int i = 0; i < 2000; ++i) ::raise(SIGUSR1);
  ASSERT_TRUE(this->spinUntil([&] { return writes > 0; }));
  this->spinFor(100);
  EXPECT_EQ(writes, 1);
  ::raise(SIGUSR1);
  ASSERT_TRUE(this->spinUntil([&] { return writes > 1; }));
  EXPECT_EQ(writes, 2);
  ::raise(SIGINT);
  ASSERT_TRUE(this->spinUntil([&] { return quits > 0; }));
}

TYPED_TEST(SignalWatcherTest, Sigusr1IsCaughtWhileWatchingAndTheOldDispositionsComeBack) {
  struct sigaction ignore {
  }, saved{}, now{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &saved);
  {
    SignalWatcher watcher(this->loop.queue, [] {});  // nothing answers SIGUSR1
    sigaction(SIGUSR1, nullptr, &now);
    // Caught, not ignored: a program started from here gets it back at its default.
    EXPECT_NE(now.sa_handler, SIG_IGN);
    EXPECT_NE(now.sa_handler, SIG_DFL);
    ::raise(SIGUSR1);  // let go, and the program lives on
    this->spinFor(50);
  }
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigaction(SIGUSR1, &saved, nullptr);
}

TYPED_TEST(SignalWatcherTest, TheSecondCopysRequestIsPassedOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int requests = 0;
  SignalWatcher watcher(this->loop.queue, [] {});
  watcher.watchShowRequests(fds[0], [&] {
    char byte;
    if (::read(fds[0], &byte, 1) == 1) ++requests;
  });
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(this->spinUntil([&] { return requests == 1; }));
  watcher.watchShowRequests(-1, {});
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vantora

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
