/*
 * Self-pipe with both ends non-blocking, so wake never stalls its caller and drain stops once the
 * pipe is empty.
 */
#include "net/WakePipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace vantora {

WakePipe::WakePipe() {
  int fds[2];
  // On failure both ends stay -1, and wake and drain then do nothing.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
}

WakePipe::~WakePipe() {
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
}

void WakePipe::wake() const {
  if (writeFd_ < 0) return;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(writeFd_, &byte, 1);
}

void WakePipe::drain() const {
  if (readFd_ < 0) return;
  char sink[64];
  while (::read(readFd_, sink, sizeof sink) > 0) {
  }
}

}  // namespace vantora
