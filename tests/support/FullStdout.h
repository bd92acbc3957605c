#pragma once
// Standard output replaced by a full pipe that nobody reads, as when the program's reader
// stops reading; the test then reads it itself with readUntil. The old output comes back at
// the end.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace vantora::test {

class FullStdout {
 public:
  FullStdout() {
    if (::pipe2(fds_, O_NONBLOCK) != 0) return;
    const std::string chunk(4096, 'y');
    for (ssize_t n; (n = ::write(fds_[1], chunk.data(), chunk.size())) > 0;)
      filled_ += static_cast<std::size_t>(n);
    for (ssize_t n; (n = ::write(fds_[1], "z", 1)) > 0;) filled_ += static_cast<std::size_t>(n);
    // Blocking both ends, as a shell's pipe is.
    for (int fd : fds_) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    saved_ = ::dup(STDOUT_FILENO);
    ok_ = saved_ >= 0 && ::dup2(fds_[1], STDOUT_FILENO) >= 0;
  }
  ~FullStdout() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  FullStdout(const FullStdout&) = delete;
  FullStdout& operator=(const FullStdout&) = delete;

  bool ok() const { return ok_; }

  // Reads until the text after the filler ends with end (or nothing comes for waitSeconds);
  // returns that text.
  std::string readUntil(const std::string& end, int waitSeconds = 10) {
    char buffer[65536];
    while (!read_.ends_with(end)) {
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, waitSeconds * 1000) != 1) break;
      const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) break;
      std::size_t from = std::min(static_cast<std::size_t>(n), filled_ - skipped_);
      skipped_ += from;
      read_.append(buffer + from, static_cast<std::size_t>(n) - from);
    }
    return read_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  bool ok_ = false;
  std::size_t filled_ = 0;
  std::size_t skipped_ = 0;
  std::string read_;
};

}  // namespace vantora::test
