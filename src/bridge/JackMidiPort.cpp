#include "bridge/JackMidiPort.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "diagnostics/SignalsHeld.h"

// The threads libjack starts for a client inherit the caller's signal mask: they must not
// take the program's SIGINT/SIGTERM. libjack also leaves signals of the calling thread
// blocked after some calls (a re-created client left SIGTERM blocked on the main thread,
// and the program deaf to it). Every JACK call here runs inside a SignalsHeld, which puts
// the caller's mask back afterwards.

namespace vantora {
namespace {

constexpr std::size_t kRingBytes = 1 << 16;  // thousands of messages between two cycles
constexpr std::size_t kMaxMessage = 3;

// libjack prints every failed attempt to reach a server; while the server is away that
// would be a line per second. The port reports the loss itself, once.
void quiet(const char*) {}

}  // namespace

JackMidiPort::JackMidiPort() {
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
}

JackMidiPort::~JackMidiPort() { close(); }

bool JackMidiPort::open(const std::string& clientName, const std::string& sourceName) {
  close();
  clientName_ = clientName;
  sourceName_ = sourceName;
  // A server that is not there yet may come: the watch keeps asking for it.
  lost_ = !connect();
  return !lost_;
}

bool JackMidiPort::connect() {
  SignalsHeld held;
  jack_status_t status{};
  // Saved connections name the client: a renamed one ("name-01") would be missed by them.
  client_ = jack_client_open(clientName_.c_str(),
                             static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
  // jack2 answers a taken name with a server error (0x21), not JackNameNotUnique; a missing
  // server is JackServerFailed (0x11).
  nameTaken_ = client_ == nullptr && ((status & JackNameNotUnique) != 0 ||
                                      ((status & JackServerError) != 0 && (status & JackServerFailed) == 0));
  if (client_ == nullptr) return false;
  port_ = jack_port_register(client_, sourceName_.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  ring_ = jack_ringbuffer_create(kRingBytes);
  shutDown_ = false;
  if (port_ == nullptr || ring_ == nullptr ||
      jack_set_process_callback(client_, &JackMidiPort::process, this) != 0) {
    close();
    return false;
  }
  jack_on_shutdown(client_, &JackMidiPort::onShutdown, this);
  jack_set_port_connect_callback(client_, &JackMidiPort::onConnect, this);
  if (jack_activate(client_) != 0) {
    close();
    return false;
  }
  return true;
}

void JackMidiPort::close() {
  SignalsHeld held;
  if (client_ != nullptr) {
    if (!shutDown_ && ring_ != nullptr) {
      // Notes sent just before closing (the note-offs of a quit) still go out.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      while (jack_ringbuffer_read_space(ring_) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // The cycle that took them may still be running: let it end.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jack_client_close(client_);  // also frees what a dead server left behind
  }
  client_ = nullptr;
  port_ = nullptr;
  if (ring_ != nullptr) jack_ringbuffer_free(ring_);
  ring_ = nullptr;
}

std::string JackMidiPort::problem() const {
  if (!nameTaken_) return {};
  return "MIDI: another JACK client is named \"" + clientName_ +
         "\"; \"Vantora Studio\" waits until that name is free";
}

int JackMidiPort::send(const std::uint8_t* bytes, std::size_t length) {
  if (client_ == nullptr || shutDown_.load(std::memory_order_relaxed)) return kMidiStatusNoSource;
  if (length == 0 || length > kMaxMessage) return kMidiStatusRefused;
  if (jack_ringbuffer_write_space(ring_) < length + 1) return kMidiStatusRefused;
  const char header = static_cast<char>(length);
  char message[1 + kMaxMessage];
  message[0] = header;
  std::copy(bytes, bytes + length, message + 1);
  // One write: the process callback never sees a length without its bytes.
  jack_ringbuffer_write(ring_, message, length + 1);
  return 0;
}

int JackMidiPort::process(std::uint32_t frames, void* self) {
  auto* port = static_cast<JackMidiPort*>(self);
  void* buffer = jack_port_get_buffer(port->port_, frames);
  jack_midi_clear_buffer(buffer);
  jack_ringbuffer_t* ring = port->ring_;
  while (jack_ringbuffer_read_space(ring) > 0) {
    char message[1 + kMaxMessage];
    jack_ringbuffer_peek(ring, message, 1);
    const std::size_t length = static_cast<unsigned char>(message[0]);
    if (jack_ringbuffer_read_space(ring) < length + 1) break;
    // Everything goes out at the start of the cycle, in the order it was sent.
    if (jack_midi_max_event_size(buffer) < length) break;  // the rest waits for the next cycle
    jack_ringbuffer_read(ring, message, length + 1);
    jack_midi_event_write(buffer, 0, reinterpret_cast<const jack_midi_data_t*>(message + 1), length);
  }
  return 0;
}

void JackMidiPort::onShutdown(void* self) { static_cast<JackMidiPort*>(self)->shutDown_ = true; }

// JACK's notification thread, not the audio one: it may take a lock and allocate.
void JackMidiPort::onConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* self) {
  auto* port = static_cast<JackMidiPort*>(self);
  if (connect == 0) return;  // a disconnection is seen at the next look
  jack_port_t* first = jack_port_by_id(port->client_, a);
  jack_port_t* second = jack_port_by_id(port->client_, b);
  jack_port_t* other = first == port->port_ ? second : second == port->port_ ? first : nullptr;
  if (other == nullptr) return;
  std::lock_guard lock(port->newConnectionsMutex_);
  port->newConnections_.emplace_back(jack_port_name(other));
}

void JackMidiPort::takeNewConnections(std::vector<std::string>& into) {
  std::lock_guard lock(newConnectionsMutex_);
  for (std::string& name : newConnections_) {
    if (std::find(into.begin(), into.end(), name) == into.end()) into.push_back(std::move(name));
  }
  newConnections_.clear();
}

MidiServiceChange JackMidiPort::watch() {
  SignalsHeld held;
  if (client_ != nullptr && !shutDown_) {
    if (!toRestore_.empty()) restoreConnections();
    rememberConnections();
    return MidiServiceChange::None;
  }
  if (client_ != nullptr) {  // the server went away since the last look
    takeNewConnections(connections_);
    close();
    lost_ = true;
    return MidiServiceChange::Lost;
  }
  if (!lost_ || !connect()) return MidiServiceChange::None;
  lost_ = false;
  toRestore_ = connections_;
  restoreConnections();
  return MidiServiceChange::Restored;
}

void JackMidiPort::rememberConnections() {
  {
    // The list read next is newer than anything announced so far.
    std::lock_guard lock(newConnectionsMutex_);
    newConnections_.clear();
  }
  std::vector<std::string> now;
  if (const char** names = jack_port_get_connections(port_)) {
    for (const char** name = names; *name != nullptr; ++name) now.emplace_back(*name);
    jack_free(names);
  }
  // Peers that are not back yet stay remembered until they are.
  for (const std::string& pending : toRestore_) {
    if (std::find(now.begin(), now.end(), pending) == now.end()) now.push_back(pending);
  }
  connections_ = std::move(now);
}

void JackMidiPort::restoreConnections() {
  const std::string ours = jack_port_name(port_);
  std::erase_if(toRestore_, [&](const std::string& peer) {
    if (jack_port_by_name(client_, peer.c_str()) == nullptr) return false;  // not back yet
    int result = jack_connect(client_, ours.c_str(), peer.c_str());
    return result == 0 || result == EEXIST;
  });
}

}  // namespace vantora
