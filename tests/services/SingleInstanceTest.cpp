// One copy at a time: the lock, the request to show the first copy, and a lock left by
// a killed copy that must not block the next start.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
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

constexpr uid_t kOtherUser = 1001;

// A datagram socket bound at path, as another program listening in our place would be.
int bindListener(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct PreparedCase {
  const char* name;
  bool needsRoot;  // hands the folder to another user
  // Makes the lock folder `folder` as someone else would have left it; `elsewhere` is a
  // folder outside it that links may point at.
  std::function<void(const fs::path& folder, const fs::path& elsewhere)> prepare;
  const char* reason;  // in the one line on standard error
};

// Folders someone else prepared: the program neither stops, nor writes where they chose, nor
// sends its request to their socket. It says so in one line and runs without the check.
TEST_F(SingleInstanceTest, AFolderThatIsNotOursAloneIsNotUsed) {
  int listener = -1;
  auto holdLock = [&listener](const fs::path& folder) {
    // A held lock, a listening socket and a lock anyone may take, as another user sets them up.
    int fd = ::open((folder / "vantora-desktop.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0666);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // left open: held until the test ends
    listener = bindListener(folder / "vantora-desktop.sock");
    ASSERT_GE(listener, 0);
  };
  const PreparedCase cases[] = {
      {"another user's folder, lock held", true,
       [&](const fs::path& folder, const fs::path&) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
         ::chmod(folder.c_str(), 0777);
         holdLock(folder);
         ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
       },
       "it belongs to user 1001"},
      {"another user's private-looking folder", true,
       [](const fs::path& folder, const fs::path&) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
       },
       "it belongs to user 1001"},
      {"our folder, writable by all", false,
       [&](const fs::path& folder, const fs::path&) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         holdLock(folder);
       },
       "others can write to it"},
      {"our folder, writable by the group", false,
       [](const fs::path& folder, const fs::path&) {
         ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
       },
       "others can write to it"},
      {"a link to a folder", false,
       [](const fs::path& folder, const fs::path& elsewhere) {
         ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
       },
       "it is not a folder"},
      {"a file", false,
       [](const fs::path& folder, const fs::path&) {
         int fd = ::open(folder.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         ::close(fd);
       },
       "it is not a folder"},
  };
  for (const PreparedCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can hand a folder to another user
    const fs::path folder = dir_ / (std::string("lock-") + std::to_string(&c - cases));
    const fs::path elsewhere = dir_ / (std::string("elsewhere-") + std::to_string(&c - cases));
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    c.prepare(folder, elsewhere);
    if (::testing::Test::HasFatalFailure()) return;

    ::testing::internal::CaptureStderr();
    std::optional<SingleInstance::Outcome> outcome;
    bool asked = true;
    {
      SingleInstance copy(folder);
      outcome = copy.outcome();
      EXPECT_EQ(copy.showRequestFd(), -1);
      asked = copy.askFirstToShow();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, Outcome::Unchecked);
    EXPECT_FALSE(asked);
    EXPECT_NE(err.find("the lock folder " + folder.string() + " is not safe to use (" + c.reason +
                       "); running without the one-copy check."),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(fs::is_empty(elsewhere));  // nothing made where a link pointed
    if (listener >= 0) {
      char buffer[16];
      EXPECT_LT(::recv(listener, buffer, sizeof buffer, MSG_DONTWAIT), 0);  // their socket got nothing
      ::close(listener);
      listener = -1;
    }
  }
}

TEST_F(SingleInstanceTest, ALockPlantedAsALinkIsNotFollowed) {
  const fs::path folder = dir_ / "run";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const fs::path target = dir_ / "chosen-by-someone-else";
  ASSERT_EQ(::symlink(target.c_str(), (folder / "vantora-desktop.lock").c_str()), 0);
  SingleInstance copy(folder);
  EXPECT_EQ(copy.outcome(), Outcome::Unchecked);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SingleInstanceTest, AMissingFolderIsMadeForThisUserAlone) {
  const fs::path folder = dir_ / "new";
  const mode_t saved = ::umask(0);  // a lax umask must not open the folder up
  SingleInstance first(folder);
  ::umask(saved);
  EXPECT_EQ(first.outcome(), Outcome::First);
  struct stat info;
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  SingleInstance second(folder);
  EXPECT_EQ(second.outcome(), Outcome::AlreadyRunning);
}

// Without XDG_RUNTIME_DIR the lock goes to the shared temporary folder, where another user may
// have made ours first.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderAnotherUsersFolderInTempNeverStopsTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string keepRuntime = savedRuntime ? savedRuntime : "";
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string keepTmp = savedTmp ? savedTmp : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", dir_.c_str(), 1);  // a private stand-in for /tmp
  const fs::path folder = SingleInstance::defaultDir();
  EXPECT_EQ(folder, dir_ / ("vantora-desktop-" + std::to_string(::getuid())));
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ::chmod(folder.c_str(), 0777);
  int held = ::open((folder / "vantora-desktop.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
  ::testing::internal::CaptureStderr();
  {
    SingleInstance copy;
    EXPECT_EQ(copy.outcome(), Outcome::Unchecked);
  }
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("belongs to user 1001"), std::string::npos);
  ::close(held);
  if (savedRuntime) ::setenv("XDG_RUNTIME_DIR", keepRuntime.c_str(), 1);
  if (savedTmp) {
    ::setenv("TMPDIR", keepTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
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
