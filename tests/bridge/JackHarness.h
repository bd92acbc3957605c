#pragma once
// A private JACK server (dummy driver, unique name) for tests of the real MIDI path, and the
// tests' JACK MIDI reader.

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "JackMidiReader.h"

extern char** environ;

namespace vantora::test {

// Under ThreadSanitizer the JACK clients of these tests often see no MIDI at all
// (no race is reported); the real MIDI path is tested in the plain and ASan builds.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kJackUsableHere = false;
#else
inline constexpr bool kJackUsableHere = true;
#endif

class JackServer {
 public:
  JackServer() : name_("vantora-bridge-test-" + std::to_string(::getpid())) {
    std::vector<std::string> args = {"jackd", "--no-realtime", "-n", name_, "-d", "dummy",
                                     "-r",    "48000",         "-p", "64"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) return;
    // Ready once a client can connect.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      jack_status_t status;
      jack_client_t* probe =
          jack_client_open("vantora-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                           &status, name_.c_str());
      if (probe != nullptr) {
        jack_client_close(probe);
        ready_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~JackServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool ready() const { return ready_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace vantora::test
