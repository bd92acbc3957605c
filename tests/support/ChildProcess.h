#pragma once
// A child process for whole-program tests: its stdout and stderr captured through
// pipes, bounded waits only, and never left behind. The child gets its own process
// group and dies with the test process (PR_SET_PDEATHSIG), so even a killed test
// leaves nothing running.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantora::e2e {

using Clock = std::chrono::steady_clock;

inline Clock::time_point deadlineIn(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // stop()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is an absolute path. env entries "NAME=value" replace or extend the current environment.
  // With a logFile, stdout and stderr go there instead of pipes (for chatty children nobody reads).
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             const std::string& logFile = {});
  bool running();
  pid_t pid() const { return pid_; }

  // The next whole stdout line (without its newline), or nullopt at the deadline or end of output.
  std::optional<std::string> nextLine(Clock::time_point deadline);
  // Waits until stderr holds the text; false at the deadline.
  bool waitForStderr(const std::string& text, Clock::time_point deadline);
  // Collects output until the child ends or the deadline passes; the exit code
  // (128 + signal when killed), or nullopt if it is still running.
  std::optional<int> waitExit(Clock::time_point deadline);

  // Takes in what the child wrote so far (waiting at most the given time); returns its stderr.
  const std::string& stderrSoFar(double seconds = 0.05);

  bool sendSignal(int signal);
  // Stops reading the child's standard output, as a reader that went away (`| head -1`).
  void closeStdout();
  // SIGTERM, then SIGKILL after a grace period; reaps the child. Safe to call twice.
  void stop(double graceSeconds = 3.0);

  const std::string& allStdout() const { return out_; }
  const std::string& allStderr() const { return err_; }

 private:
  // Reads whatever is ready, waiting at most until the deadline; false when nothing more can come.
  bool pump(Clock::time_point deadline);
  bool reap(bool block);
  void closePipes();

  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::size_t lineCursor_ = 0;
};

}  // namespace vantora::e2e
