#pragma once
// A repeating timer built from a test queue's own postAfter: each tick posts the next one, and
// stopping only marks the shared state, which the queue's thread reads.

#include <functional>
#include <memory>
#include <utility>

#include "net/MainQueue.h"

namespace vantora::test {

template <typename Queue>
std::unique_ptr<RepeatingTimer> repeatOnQueue(Queue& queue, double interval, std::function<void()> fn) {
  struct State {
    Queue* queue;
    std::function<void()> fn;
    double interval;
    bool stopped = false;  // the queue's thread only
  };
  class Timer final : public RepeatingTimer {
   public:
    explicit Timer(std::shared_ptr<State> s) : state_(std::move(s)) {}
    ~Timer() override { stop(); }
    void stop() override { state_->stopped = true; }

   private:
    std::shared_ptr<State> state_;
  };
  struct Tick {
    static void schedule(const std::shared_ptr<State>& state) {
      state->queue->postAfter(state->interval, [state] {
        if (state->stopped) return;
        state->fn();
        if (!state->stopped) schedule(state);
      });
    }
  };
  auto state = std::make_shared<State>(State{&queue, std::move(fn), interval});
  Tick::schedule(state);
  return std::make_unique<Timer>(state);
}

}  // namespace vantora::test
