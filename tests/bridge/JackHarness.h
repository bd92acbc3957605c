#pragma once
// A private JACK server (dummy driver, unique name) and a JACK MIDI reader for tests
// of the real MIDI path.

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A JACK client with one MIDI input that keeps every event it receives.
class JackMidiReader {
 public:
  explicit JackMidiReader(const std::string& serverName) {
    jack_status_t status;
    client_ =
        jack_client_open("vantora-reader", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &status, serverName.c_str());
    if (client_ == nullptr) return;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackMidiReader::process, this);
    jack_on_shutdown(
        client_, [](void* self) { static_cast<JackMidiReader*>(self)->shutDown_ = true; }, this);
    jack_activate(client_);
  }
  ~JackMidiReader() {
    if (client_ != nullptr) {
      // jack_deactivate crashes on a client whose server went away; closing alone is fine.
      if (!shutDown_) jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  JackMidiReader(const JackMidiReader&) = delete;
  JackMidiReader& operator=(const JackMidiReader&) = delete;

  // Connects source to the input and waits until the new graph has run a few cycles,
  // so that nothing sent afterwards can fall into a cycle without the connection.
  bool connectFrom(const std::string& source) {
    if (client_ == nullptr || port_ == nullptr) return false;
    if (jack_connect(client_, source.c_str(), jack_port_name(port_)) != 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (jack_port_connected(port_) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint64_t start = cycles_.load();
    while (cycles_.load() < start + 4) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Waits until someone else connected to the input and the graph ran a few cycles with it.
  bool waitUntilConnected(const std::function<void()>& meanwhile) {
    if (client_ == nullptr || port_ == nullptr) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (jack_port_connected(port_) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      meanwhile();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::uint64_t start = cycles_.load();
    while (cycles_.load() < start + 4) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Waits until at least count events arrived (a few seconds at most) and returns them.
  std::vector<std::vector<std::uint8_t>> waitForEvents(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (events_.size() >= count || std::chrono::steady_clock::now() > deadline) return events_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto* reader = static_cast<JackMidiReader*>(self);
    reader->cycles_.fetch_add(1);
    void* buffer = jack_port_get_buffer(reader->port_, frames);
    jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      std::lock_guard lock(reader->mutex_);
      reader->events_.emplace_back(event.buffer, event.buffer + event.size);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<bool> shutDown_{false};
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> events_;
};

}  // namespace vantora::test
