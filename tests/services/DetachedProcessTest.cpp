// A program started for the user (the browser) starts with every signal at its default and
// none blocked, whatever this process ignores or blocks; its own status file tells.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "TempDir.h"
#include "services/DetachedProcess.h"

namespace vantora {
namespace {

namespace fs = std::filesystem;

// The "SigXxx:" masks of a /proc/<pid>/status text, by name.
std::map<std::string, std::uint64_t> signalMasks(const std::string& status) {
  std::map<std::string, std::uint64_t> masks;
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (!line.starts_with("Sig") || colon == std::string::npos) continue;
    masks[line.substr(0, colon)] = std::stoull(line.substr(colon + 1), nullptr, 16);
  }
  return masks;
}

std::string waitForFile(const fs::path& path, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    if (in) return std::string(std::istreambuf_iterator<char>(in), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

constexpr std::uint64_t bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// What this process does: SIGUSR1 ignored (without --debug), and signals blocked on the
// calling thread (as around the start of a worker).
class DetachedProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, &savedUser1_);
    sigaction(SIGPIPE, &ignore, &savedPipe_);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &savedMask_);
  }
  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    sigaction(SIGUSR1, &savedUser1_, nullptr);
    sigaction(SIGPIPE, &savedPipe_, nullptr);
  }
  test::TempHome dir_;
  struct sigaction savedUser1_ {};
  struct sigaction savedPipe_ {};
  sigset_t savedMask_{};
};

TEST_F(DetachedProcessTest, TheChildStartsWithDefaultSignalsAndNoneBlocked) {
  const fs::path out = dir_.path() / "status";
  // $$ is the started shell itself. It copies its status with builtins only, before it forks
  // anything (a shell blocks its signals for a moment around a fork).
  ASSERT_TRUE(startDetached({"sh", "-c",
                             "while read -r line; do echo \"$line\"; done < /proc/$$/status > \"$0.part\" && "
                             "mv \"$0.part\" \"$0\"",
                             out.string()}));
  const auto masks = signalMasks(waitForFile(out, 10));
  ASSERT_TRUE(masks.contains("SigIgn") && masks.contains("SigBlk")) << "the child wrote no status";
  EXPECT_EQ(masks.at("SigIgn") & (bit(SIGUSR1) | bit(SIGPIPE)), 0u) << std::hex << masks.at("SigIgn");
  EXPECT_EQ(masks.at("SigBlk"), 0u) << std::hex << masks.at("SigBlk");
}

TEST_F(DetachedProcessTest, TheChildDoesNotWriteIntoOurOutput) {
  const fs::path out = dir_.path() / "done";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(startDetached(
      {"sh", "-c", "echo into-our-output; echo into-our-errors >&2; : > \"$0\"", out.string()}));
  waitForFile(out, 10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(DetachedProcessTest, AMissingProgramIsAFailureWithOneLine) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(startDetached({"vantora-no-such-program-here"}));
  EXPECT_FALSE(startDetached({}));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Cannot start vantora-no-such-program-here: No such file or directory\n");
}

}  // namespace
}  // namespace vantora
