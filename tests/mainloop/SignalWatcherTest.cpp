// The one signal watcher of the tray and the headless run, on Qt's event loop with real
// signals: a quit comes first, a burst of SIGUSR1 is answered once, the second copy's request
// is passed on, and the dispositions found are put back.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include "QtSpin.h"
#include "mainloop/SignalWatcher.h"

namespace vantora {
namespace {

using test::spinUntil;

// Turns of the loop for a while, so that a late second answer would be seen.
void spinFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  spinUntil([&] { return clock.hasExpired(ms); }, ms + 1000);
}

TEST(SignalWatcherTest, AQuitWaitingBehindABurstOfSigusr1IsServedAndTheBurstIsNot) {
  int quits = 0, writes = 0;
  SignalWatcher watcher([&] { ++quits; }, [&] { ++writes; });
  ASSERT_TRUE(watcher.watching());
  for (int i = 0; i < 2000; ++i) ::raise(SIGUSR1);
  ::raise(SIGTERM);
  ASSERT_TRUE(spinUntil([&] { return quits > 0; })) << "SIGTERM was not answered";
  spinFor(100);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(writes, 0) << "the log was written on the way out";
}

TEST(SignalWatcherTest, ABurstOfSigusr1IsAnsweredOnceAndALaterOneAgain) {
  int quits = 0, writes = 0;
  SignalWatcher watcher([&] { ++quits; }, [&] { ++writes; });
  for (int i = 0; i < 2000; ++i) ::raise(SIGUSR1);
  ASSERT_TRUE(spinUntil([&] { return writes > 0; }));
  spinFor(100);
  EXPECT_EQ(writes, 1);
  ::raise(SIGUSR1);
  ASSERT_TRUE(spinUntil([&] { return writes > 1; }));
  EXPECT_EQ(writes, 2);
  ::raise(SIGINT);
  ASSERT_TRUE(spinUntil([&] { return quits > 0; }));
}

TEST(SignalWatcherTest, Sigusr1IsCaughtWhileWatchingAndTheOldDispositionsComeBack) {
  struct sigaction ignore {
  }, saved{}, now{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &saved);
  {
    SignalWatcher watcher([] {});  // nothing answers SIGUSR1
    sigaction(SIGUSR1, nullptr, &now);
    // Caught, not ignored: a program started from here gets it back at its default.
    EXPECT_NE(now.sa_handler, SIG_IGN);
    EXPECT_NE(now.sa_handler, SIG_DFL);
    ::raise(SIGUSR1);  // let go, and the program lives on
    spinFor(50);
  }
  sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigaction(SIGUSR1, &saved, nullptr);
}

TEST(SignalWatcherTest, TheSecondCopysRequestIsPassedOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int requests = 0;
  SignalWatcher watcher([] {});
  watcher.watchShowRequests(fds[0], [&] {
    char byte;
    if (::read(fds[0], &byte, 1) == 1) ++requests;
  });
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(spinUntil([&] { return requests == 1; }));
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
