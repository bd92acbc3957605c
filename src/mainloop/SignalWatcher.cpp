/*
 * Installs handlers for SIGTERM, SIGINT and SIGUSR1 that write the signal's number as one byte
 * into a non-blocking pipe, and asks the main queue to call takeSignals when its read end turns
 * readable. The constructor saves each previous disposition; the destructor first drops both
 * watches, then puts those dispositions back, and only then closes the pipe.
 */
#include "mainloop/SignalWatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "diagnostics/Diagnostics.h"

namespace vantora {
namespace {

constexpr std::array<int, 3> kWatched = {SIGTERM, SIGINT, SIGUSR1};

// The handler's end of the pipe; -1 while no watcher exists.
volatile sig_atomic_t signalWriteFd = -1;

// Saves and restores errno because write may change it while the interrupted code is still about
// to read its own errno.
extern "C" void signalToPipe(int signal) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  ssize_t ignored = ::write(signalWriteFd, &byte, 1);  // a full pipe already holds a wake-up
  (void)ignored;
  errno = savedErrno;
}

}  // namespace

SignalWatcher::SignalWatcher(MainQueue& queue, std::function<void()> onQuit, std::function<void()> onUser1)
    : queue_(queue), onQuit_(std::move(onQuit)), onUser1_(std::move(onUser1)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    Diagnostics::write(DiagnosticStream::Err,
                       "vantora-desktop: cannot watch for signals; stop the program with SIGKILL.");
    return;
  }
  readFd_ = fds[0];
  // Published only after pipe2 succeeded, so a handler never writes to a half-made pipe.
  signalWriteFd = fds[1];
  struct sigaction action {};
  action.sa_handler = signalToPipe;
  sigfillset(&action.sa_mask);  // one handler at a time
  action.sa_flags = SA_RESTART;
  for (int s : kWatched) {
    struct sigaction before {};
    sigaction(s, &action, &before);
    previous_.emplace_back(s, before);
  }
  signalWatch_ = queue_.watchReadable(readFd_, [this] { takeSignals(); });
}

SignalWatcher::~SignalWatcher() {
  // The watches go before the descriptors close: a closed number may already belong to another
  // descriptor.
  showWatch_.reset();
  signalWatch_.reset();
  for (const auto& [s, before] : previous_) sigaction(s, &before, nullptr);
  if (readFd_ >= 0) {
    // The handlers were already put back above, so clearing the shared descriptor before closing
    // it leaves no handler writing to a reused number.
    const int writeFd = signalWriteFd;
    signalWriteFd = -1;
    ::close(writeFd);
    ::close(readFd_);
  }
}

void SignalWatcher::watchShowRequests(int fd, std::function<void()> onRequest) {
  showWatch_.reset();
  if (fd < 0) return;
  showWatch_ = queue_.watchReadable(fd, std::move(onRequest));
}

void SignalWatcher::takeSignals() {
  if (readFd_ < 0) return;
  bool quit = false;
  bool user1 = false;
  unsigned char buffer[4096];
  ssize_t n;
  // The pipe is non-blocking, so the loop ends when read fails with EAGAIN once every waiting byte
  // is taken, instead of sleeping on the main thread.
  while ((n = ::read(readFd_, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      quit = quit || buffer[i] == SIGTERM || buffer[i] == SIGINT;
      user1 = user1 || buffer[i] == SIGUSR1;
    }
  }
  // A quit returns at once, so a SIGUSR1 read in the same pass gets no answer.
  if (quit) {
    if (onQuit_) onQuit_();
    return;
  }
  if (user1 && onUser1_) onUser1_();
}

}  // namespace vantora
