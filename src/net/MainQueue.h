#pragma once
// The seam between the core and whatever event loop runs the program's main thread.
// Delegate callbacks, timers, socket reads and bridge logic all run on that one thread.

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
  // Main thread only: calls fn every intervalSeconds, the first call one interval from now.
  virtual std::unique_ptr<RepeatingTimer> startRepeating(double intervalSeconds,
                                                         std::function<void()> fn) = 0;
  // Main thread only: calls onReadable on the main thread whenever fd has data to read, until the
  // watch is destroyed.
  virtual std::unique_ptr<ReadableWatch> watchReadable(int fd, std::function<void()> onReadable) = 0;
};

}  // namespace vantora
