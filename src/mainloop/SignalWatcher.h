#pragma once
// The program's signals and the second copy's "show" request, turned into calls on the main
// thread. Both the tray program and the headless run use it.
//
// A handler only writes the signal's number into a pipe; the main queue watches the pipe. One
// read takes every byte waiting, and the bytes of one read are acted on once each kind:
// a quit (SIGTERM, SIGINT) comes first and ends the turn; otherwise SIGUSR1, if it came,
// is answered once however many arrived. A burst of signals therefore costs one answer, and
// never holds up a quit.
//
// SIGUSR1 is caught even when nothing answers it: a caught signal goes back to its default
// in a program started from here (an ignored one would stay ignored in the browser that
// "Documentation" opens).

#include <signal.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "net/MainQueue.h"

namespace vantora {

class SignalWatcher {
 public:
  // onQuit: SIGTERM or SIGINT arrived. onUser1: SIGUSR1 arrived (empty: it is let go).
  // One watcher at a time; create it on the main thread of queue, which must outlive it.
  SignalWatcher(MainQueue& queue, std::function<void()> onQuit, std::function<void()> onUser1 = {});
  // Puts back the dispositions it found.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // False when no pipe could be made: the signals keep their dispositions (a line says so).
  bool watching() const { return readFd_ >= 0; }
  // Calls onRequest on the main thread whenever fd (the one-copy lock's socket) is readable.
  void watchShowRequests(int fd, std::function<void()> onRequest);

  // Reads every byte waiting and acts on them as above. The main queue calls it.
  void takeSignals();

 private:
  MainQueue& queue_;
  std::function<void()> onQuit_;
  std::function<void()> onUser1_;
  int readFd_ = -1;
  std::vector<std::pair<int, struct sigaction>> previous_;
  std::unique_ptr<ReadableWatch> signalWatch_;
  std::unique_ptr<ReadableWatch> showWatch_;
};

}  // namespace vantora
