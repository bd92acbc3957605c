// One copy at a time: the lock, the request to show the first copy, and a lock left by
// a killed copy that must not block the next start.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "services/SingleInstance.h"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using Outcome = SingleInstance::Outcome;

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    std::string pattern = (fs::temp_directory_path() / "vantora-runtime-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~SingleInstanceTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

bool readableSoon(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 2000) == 1;
}

TEST_F(SingleInstanceTest, SecondCopyFindsTheFirstAndAsksItToShowItself) {
  SingleInstance first(dir_);
  ASSERT_EQ(first.outcome(), Outcome::First);
  ASSERT_GE(first.showRequestFd(), 0);
  EXPECT_FALSE(first.takeShowRequests());

  SingleInstance second(dir_);
  EXPECT_EQ(second.outcome(), Outcome::AlreadyRunning);
  EXPECT_EQ(second.showRequestFd(), -1);
  EXPECT_TRUE(second.askFirstToShow());
  ASSERT_TRUE(readableSoon(first.showRequestFd()));
  EXPECT_TRUE(first.takeShowRequests());
  EXPECT_FALSE(first.takeShowRequests());  // taken once
  EXPECT_FALSE(first.askFirstToShow());    // the first copy has nobody to ask
}

TEST_F(SingleInstanceTest, TheLockEndsWithItsHolder) {
  { SingleInstance first(dir_); }
  SingleInstance next(dir_);
  EXPECT_EQ(next.outcome(), Outcome::First);
}

TEST_F(SingleInstanceTest, AKilledCopyNeverBlocksTheNextStart) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SingleInstance held(dir_);
    ::_exit(held.outcome() == Outcome::First ? 0 : 1);  // no destructor: as if killed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(dir_ / "vantora-desktop.sock"));  // left behind, stale

  SingleInstance next(dir_);
  EXPECT_EQ(next.outcome(), Outcome::First);
  SingleInstance another(dir_);
  ASSERT_TRUE(another.askFirstToShow());  // reaches the new copy, not the stale socket
  ASSERT_TRUE(readableSoon(next.showRequestFd()));
  EXPECT_TRUE(next.takeShowRequests());
}

TEST_F(SingleInstanceTest, AFolderThatCannotHoldTheLockDoesNotStopTheProgram) {
  SingleInstance unchecked(fs::path("/proc/vantora-no-such-folder"));
  EXPECT_EQ(unchecked.outcome(), Outcome::Unchecked);
  EXPECT_FALSE(unchecked.askFirstToShow());
}

TEST(SingleInstanceDir, RuntimeDirFirstThenAFolderOfTheUserInTemp) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(SingleInstance::defaultDir(), fs::path("/run/user/4242"));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(SingleInstance::defaultDir(),
            fs::temp_directory_path() / ("vantora-desktop-" + std::to_string(::getuid())));
  if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace vantora
