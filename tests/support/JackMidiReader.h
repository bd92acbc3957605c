#pragma once
// A JACK client with one MIDI input that keeps every event it receives, stamped with the
// monotonic clock in the process callback. The callback only copies into a lock-free ring; the
// events are taken off it on the caller's thread. Used by the bridge tests, the whole-program
// reader tool and the load tools.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantora::test {

struct MidiEvent {
  static constexpr std::size_t kMaxBytes = 256;  // longer events are counted as dropped

  std::int64_t receivedNs = 0;  // CLOCK_MONOTONIC
  std::uint16_t size = 0;
  std::array<std::uint8_t, kMaxBytes> bytes{};

  std::vector<std::uint8_t> data() const { return {bytes.begin(), bytes.begin() + size}; }
};

class JackMidiReader {
 public:
  JackMidiReader() = default;
  // Opens "vantora-reader" on the named server; ok() tells whether it worked.
  explicit JackMidiReader(const std::string& serverName) { open("vantora-reader", serverName); }
  ~JackMidiReader() { close(); }
  JackMidiReader(const JackMidiReader&) = delete;
  JackMidiReader& operator=(const JackMidiReader&) = delete;

  static std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  }

  // Opens the client and its input "in" and activates it. An empty server name means the
  // default server (JACK_DEFAULT_SERVER). On failure error() says why.
  bool open(const std::string& clientName, const std::string& serverName = {}) {
    close();
    jack_status_t status{};
    const auto options =
        static_cast<jack_options_t>(JackNoStartServer | (serverName.empty() ? 0 : JackServerName));
    client_ = jack_client_open(clientName.c_str(), options, &status, serverName.c_str());
    if (client_ == nullptr)
      return fail("cannot open a client (status 0x" + hexOf(status) + "); is jackd running?");
    ring_ = jack_ringbuffer_create(kRingBytes);
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (ring_ == nullptr || port_ == nullptr) return fail("cannot register the input port");
    jack_set_process_callback(client_, &JackMidiReader::process, this);
    jack_set_xrun_callback(client_, &JackMidiReader::xrun, this);
    jack_on_shutdown(
        client_, [](void* self) { static_cast<JackMidiReader*>(self)->serverGone_ = true; }, this);
    if (jack_activate(client_) != 0) return fail("cannot activate the client");
    active_ = true;
    return true;
  }

  void close() {
    if (client_ != nullptr) {
      // jack_deactivate crashes on a client whose server went away; closing alone is fine.
      if (active_ && !serverGone_) jack_deactivate(client_);
      jack_client_close(client_);
      client_ = nullptr;
      port_ = nullptr;
      active_ = false;
    }
    if (ring_ != nullptr) {
      jack_ringbuffer_free(ring_);
      ring_ = nullptr;
    }
  }

  bool ok() const { return active_; }
  bool serverGone() const { return serverGone_.load(); }
  const std::string& error() const { return error_; }
  std::string portName() const { return port_ != nullptr ? jack_port_name(port_) : std::string(); }

  // Connects source to the input, waiting up to waitMs for the source to appear, then until the
  // new graph has run a few cycles, so that nothing sent afterwards can fall into a cycle
  // without the connection.
  bool connectFrom(const std::string& source, int waitMs = 5000) {
    if (!ok()) return false;
    const std::int64_t deadline = monotonicNs() + std::int64_t{waitMs} * 1'000'000;
    while (jack_port_by_name(client_, source.c_str()) == nullptr) {
      if (monotonicNs() > deadline) return fail("the port \"" + source + "\" did not appear");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int rc = jack_connect(client_, source.c_str(), jack_port_name(port_));
    if (rc != 0 && rc != EEXIST)
      return fail("cannot connect \"" + source + "\" (" + std::to_string(rc) + ")");
    return waitUntilConnected([] {}, std::max(waitMs, 5000));
  }

  // Waits until the input is connected (by anyone) and the graph ran a few cycles with it,
  // calling meanwhile between looks.
  bool waitUntilConnected(const std::function<void()>& meanwhile, int waitMs = 10000) {
    if (!ok()) return false;
    const std::int64_t deadline = monotonicNs() + std::int64_t{waitMs} * 1'000'000;
    while (jack_port_connected(port_) == 0) {
      if (monotonicNs() > deadline) return fail("nothing connected to the input");
      meanwhile();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::uint64_t start = cycles_.load();
    while (cycles_.load() < start + 4) {
      if (monotonicNs() > deadline) return fail("the graph did not run with the connection");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Takes the next event off the ring, waiting up to timeoutMs for one.
  std::optional<MidiEvent> next(int timeoutMs) {
    const std::int64_t deadline = monotonicNs() + std::int64_t{timeoutMs} * 1'000'000;
    for (;;) {
      if (std::optional<MidiEvent> event = take()) return event;
      const std::int64_t now = monotonicNs();
      if (now >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(deadline - now, 200'000)));
    }
  }

  // Waits until at least count events arrived (a few seconds at most) and returns all so far.
  std::vector<std::vector<std::uint8_t>> waitForEvents(std::size_t count) {
    const std::int64_t deadline = monotonicNs() + 5'000'000'000;
    while (received_.size() < count) {
      std::optional<MidiEvent> event =
          next(static_cast<int>(std::max<std::int64_t>(0, deadline - monotonicNs()) / 1'000'000));
      if (!event) break;
      received_.push_back(event->data());
    }
    return received_;
  }

  std::uint64_t dropped() const { return dropped_.load(); }
  std::uint64_t xruns() const { return xruns_.load(); }
  double cycleSeconds() const {
    if (client_ == nullptr) return 0;
    return static_cast<double>(jack_get_buffer_size(client_)) /
           static_cast<double>(jack_get_sample_rate(client_));
  }

 private:
  // One record on the ring: this header, then size bytes.
  struct Header {
    std::int64_t receivedNs;
    std::uint16_t size;
  };
  static constexpr std::size_t kRingBytes = std::size_t{1} << 21;

  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }
  static std::string hexOf(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }

  std::optional<MidiEvent> take() {
    if (ring_ == nullptr || jack_ringbuffer_read_space(ring_) < sizeof(Header)) return std::nullopt;
    Header header{};
    jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&header), sizeof header);
    // A record that wraps round the ring's end is written in two steps: wait for the rest.
    if (jack_ringbuffer_read_space(ring_) < sizeof header + header.size) return std::nullopt;
    jack_ringbuffer_read_advance(ring_, sizeof header);
    MidiEvent event;
    event.receivedNs = header.receivedNs;
    event.size = header.size;
    jack_ringbuffer_read(ring_, reinterpret_cast<char*>(event.bytes.data()), header.size);
    return event;
  }

  static int xrun(void* self) {
    static_cast<JackMidiReader*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }

  // Real-time thread: copies only, no locks and no allocation.
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackMidiReader*>(arg);
    self->cycles_.fetch_add(1, std::memory_order_relaxed);
    void* buffer = jack_port_get_buffer(self->port_, frames);
    const std::int64_t now = monotonicNs();
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    char record[sizeof(Header) + MidiEvent::kMaxBytes];
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event{};
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      const std::size_t length = sizeof(Header) + event.size;
      if (event.size > MidiEvent::kMaxBytes || jack_ringbuffer_write_space(self->ring_) < length) {
        self->dropped_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      const Header header{now, static_cast<std::uint16_t>(event.size)};
      std::memcpy(record, &header, sizeof header);
      std::memcpy(record + sizeof header, event.buffer, event.size);
      jack_ringbuffer_write(self->ring_, record, length);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* ring_ = nullptr;
  bool active_ = false;
  std::string error_;
  std::vector<std::vector<std::uint8_t>> received_;
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> xruns_{0};
  std::atomic<bool> serverGone_{false};
};

}  // namespace vantora::test
