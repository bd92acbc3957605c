#pragma once
// The seam between the core and whatever event loop runs the program's main thread.
// Delegate callbacks, timers and bridge logic all run on that one thread.

#include <functional>
#include <memory>

namespace vantora {

class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;  // destroying a timer stops it
  virtual void stop() = 0;              // no tick runs after stop() returns (on the main thread)
};

// While it exists, the main thread is told when a descriptor has data to read.
class ReadableWatch {
 public:
  virtual ~ReadableWatch() = default;  // destroying it stops the watch
};

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs fn on the main thread on a later turn, first in first out. Safe from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn on the main thread once delaySeconds have passed (<= 0: like post). Safe from any thread.
  virtual void postAfter(double delaySeconds, std::function<void()> fn) = 0;
  // Main thread only: calls fn every intervalSeconds, the first call one interval from now.
  virtual std::unique_ptr<RepeatingTimer> startRepeating(double intervalSeconds,
                                                         std::function<void()> fn) = 0;
  // Whether the loop can watch descriptors itself (watchReadable gives a watch).
  virtual bool watchesDescriptors() const { return false; }
  // Main thread only: calls onReadable on the main thread whenever fd has data to read, until the
  // watch is destroyed. A queue whose loop cannot watch descriptors returns nullptr; the caller
  // then reads on a thread of its own and posts what it got.
  virtual std::unique_ptr<ReadableWatch> watchReadable(int fd, std::function<void()> onReadable) {
    (void)fd;
    (void)onReadable;
    return nullptr;
  }
};

}  // namespace vantora
