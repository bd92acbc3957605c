#pragma once
// A non-blocking self-pipe that wakes a thread out of poll(): the main queue uses it. wake() is a single
// write(), safe from any thread and from a signal handler.

namespace vantora {

class WakePipe {
 public:
  WakePipe();  // valid() tells whether the pipe could be made
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  bool valid() const { return readFd_ >= 0; }
  int readFd() const { return readFd_; }
  // A full pipe already holds a wake-up, so a failed write loses nothing.
  void wake() const;
  // Reads every pending wake-up byte.
  void drain() const;

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace vantora
