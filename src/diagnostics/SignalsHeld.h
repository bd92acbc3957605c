#pragma once
// Blocks every signal on the calling thread for the life of the object, then puts the
// thread's mask back. A thread started meanwhile inherits the full mask, so the program's
// signals (SIGINT, SIGTERM, SIGUSR1) always reach the thread that runs the event loop and
// never a worker that cannot act on them. Libraries that start threads of their own (libjack)
// are called inside one too.

#include <pthread.h>
#include <signal.h>

namespace vantora {

class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace vantora
