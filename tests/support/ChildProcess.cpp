/*
 * Runs a child in its own process group with stdout and stderr on pipes or a log file, and reads
 * them only in pump, which polls with a bounded timeout. nextLine, waitForStderr, waitExit and
 * stderrSoFar each loop over pump until their condition or deadline, so out_ and err_ fill up
 * whichever of them is called. reap records the exit code once, and running, waitExit and stop all
 * go through it. stop kills the group and closes what is left, and start refuses while a child
 * runs, then resets buffers and the line cursor.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

// The current process environment, which mergedEnvironment copies into the child's.
extern char** environ;

namespace vantora::e2e {
namespace {

// Milliseconds left for poll, rounded up so a wait never ends just short of the deadline, 0 once
// past it and capped at 1000: 2.3 s left gives 1000, and 0.4 ms left gives 1.
int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// Keeps each inherited entry whose name no extra entry has, then appends all extras, so with extra
// {"HOME=/x"} the old HOME is dropped and the new one comes last; an entry without '=' is compared
// by its whole text.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = std::any_of(extra.begin(), extra.end(),
                                [&](const std::string& x) { return nameOf(x) == nameOf(entry); });
    if (!replaced) result.push_back(entry);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

}  // namespace

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& logFile) {
  // The stop() that follows only clears a child that has already exited.
  if (running() || argv.empty()) return false;
  stop();  // reaps and forgets an earlier child
  int outPipe[2], errPipe[2];
  if (!logFile.empty()) {
    // With O_APPEND, both streams can write to the one log without overwriting each other.
    int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Both ends of each "pipe" are the log; the read ends are closed below and never polled.
    outPipe[0] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    outPipe[1] = fd;
    errPipe[0] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    errPipe[1] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  } else if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    return false;
  } else if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::vector<std::string> envStrings = mergedEnvironment(env);
  std::vector<char*> argvPtrs, envPtrs;
  for (const auto& a : argv) argvPtrs.push_back(const_cast<char*>(a.c_str()));
  argvPtrs.push_back(nullptr);
  for (const auto& e : envStrings) envPtrs.push_back(const_cast<char*>(e.c_str()));
  envPtrs.push_back(nullptr);
  // Taken before fork, so the child can tell whether its parent died before PR_SET_PDEATHSIG took
  // effect.
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the test died while we forked
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::execve(argvPtrs[0], argvPtrs.data(), envPtrs.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so that a kill right away reaches the group
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  // In log mode the read ends are only duplicates of the log; closing them leaves pump with
  // nothing to poll.
  if (!logFile.empty()) {
    ::close(outFd_);
    ::close(errFd_);
    outFd_ = errFd_ = -1;
  }
  // State is reset only after a successful fork, so a failed start leaves the object stopped.
  pid_ = pid;
  exitCode_.reset();
  out_.clear();
  err_.clear();
  lineCursor_ = 0;
  return true;
}

// Each ready end is read once per call, up to 4096 bytes, so callers loop; end of file or a read
// error closes that end and sets it to -1, which is how callers learn the output is over.
bool ChildProcess::pump(Clock::time_point deadline) {
  pollfd fds[2];
  int n = 0;
  if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
  if (n == 0) return false;
  int ready = ::poll(fds, n, msUntil(deadline));
  // A timeout or an interrupted poll returns true because more may come; any other poll error
  // returns false.
  if (ready <= 0) return ready == 0 || errno == EINTR;
  for (int i = 0; i < n; ++i) {
    // POLLHUP and POLLERR count as ready, so a closed writer still gets a read that returns 0 and
    // closes the end.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    bool isOut = fds[i].fd == outFd_;
    if (got > 0) {
      (isOut ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(fds[i].fd);
      (isOut ? outFd_ : errFd_) = -1;
    }
  }
  return true;
}

// lineCursor_ marks the start of the next unread line, and out_ is never trimmed, so allStdout
// keeps everything; trailing text without a newline is never returned as a line.
std::optional<std::string> ChildProcess::nextLine(Clock::time_point deadline) {
  for (;;) {
    auto end = out_.find('\n', lineCursor_);
    if (end != std::string::npos) {
      std::string line = out_.substr(lineCursor_, end - lineCursor_);
      lineCursor_ = end + 1;
      return line;
    }
    if (Clock::now() >= deadline || outFd_ < 0) return std::nullopt;
    pump(deadline);
  }
}

bool ChildProcess::waitForStderr(const std::string& text, Clock::time_point deadline) {
  for (;;) {
    if (err_.find(text) != std::string::npos) return true;
    // Gives up once both pipes are closed, because pump would then return at once and nothing new
    // can arrive.
    if (Clock::now() >= deadline || (errFd_ < 0 && outFd_ < 0)) return false;
    pump(deadline);
  }
}

// True once the exit code is known or there is no child, false only when a non-blocking wait finds
// it still running. A killed child is recorded as 128 + signal, so SIGKILL (9) gives 137, and a
// failed waitpid records -1.
bool ChildProcess::reap(bool block) {
  if (pid_ <= 0 || exitCode_) return true;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  if (got < 0) {
    exitCode_ = -1;
  } else {
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return true;
}

bool ChildProcess::running() { return pid_ > 0 && !reap(false); }

std::optional<int> ChildProcess::waitExit(Clock::time_point deadline) {
  // Pumps while waiting, so a child blocked on a full pipe can go on; with no pipes left it sleeps
  // in 5 ms steps.
  while (!reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    if (outFd_ >= 0 || errFd_ >= 0) {
      // Polls at most 20 ms at a time, so an exit is noticed soon after it happens.
      pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Collect what is left in the pipes (a grandchild could hold them open: bounded).
  auto drainBy = std::min(deadline, Clock::now() + std::chrono::milliseconds(500));
  while ((outFd_ >= 0 || errFd_ >= 0) && Clock::now() < drainBy) pump(drainBy);
  return exitCode_;
}

// The returned reference stays valid for the object's lifetime, and later pumps keep appending to
// the string it refers to.
const std::string& ChildProcess::stderrSoFar(double seconds) {
  auto deadline = deadlineIn(seconds);
  while ((outFd_ >= 0 || errFd_ >= 0) && Clock::now() < deadline) pump(deadline);
  return err_;
}

// Signals only the child itself, and never after its exit has been recorded.
bool ChildProcess::sendSignal(int signal) { return pid_ > 0 && !exitCode_ && ::kill(pid_, signal) == 0; }

// Sends SIGTERM to the group and to the child, waits out the grace period, and otherwise sends
// SIGKILL and blocks in reap; either way, whatever remains in the group is killed before the pid
// is forgotten.
void ChildProcess::stop(double graceSeconds) {
  if (pid_ > 0 && !reap(false)) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (!waitExit(deadlineIn(graceSeconds))) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      reap(true);
    }
  }
  if (pid_ > 0) ::kill(-pid_, SIGKILL);  // anything the child left in its group
  pid_ = -1;
  closePipes();
}

// Closing the read end makes the child's next write to stdout fail with a broken pipe, as after a
// reader exits.
void ChildProcess::closeStdout() {
  if (outFd_ >= 0) ::close(outFd_);
  outFd_ = -1;
}

void ChildProcess::closePipes() {
  for (int* fd : {&outFd_, &errFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace vantora::e2e
