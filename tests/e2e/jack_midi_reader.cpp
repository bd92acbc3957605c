// Test tool: connects one JACK MIDI input to a given source port and prints every
// MIDI event it receives as hex bytes, one line per event ("90 3c 64"), flushing
// each line. Says "connected <port>" on stderr once the connection stands.
// Usage: jack_midi_reader SOURCE_PORT   (JACK_DEFAULT_SERVER picks the server)
//        jack_midi_reader --no-connect  (waits for someone else to connect to it;
//        says "ready vantora_midi_reader:in" on stderr once its input exists)
// Ends on SIGINT/SIGTERM or when the server goes away.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

jack_port_t* input = nullptr;
jack_ringbuffer_t* ring = nullptr;
std::atomic<bool> running{true};
std::atomic<unsigned> dropped{0};

// Realtime thread: copy each event into the ring as [length][bytes...].
int process(jack_nframes_t frames, void*) {
  void* buffer = jack_port_get_buffer(input, frames);
  jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    if (event.size == 0 || event.size > 255 || jack_ringbuffer_write_space(ring) < event.size + 1) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    unsigned char length = static_cast<unsigned char>(event.size);
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&length), 1);
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(event.buffer), event.size);
  }
  return 0;
}

void onShutdown(void*) { running = false; }
extern "C" void onSignal(int) { running = false; }

void printEvents() {
  while (jack_ringbuffer_read_space(ring) >= 1) {
    unsigned char length = 0;
    jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&length), 1);
    if (jack_ringbuffer_read_space(ring) < 1u + length) return;  // the writer is mid-event
    unsigned char bytes[256];
    jack_ringbuffer_read_advance(ring, 1);
    jack_ringbuffer_read(ring, reinterpret_cast<char*>(bytes), length);
    for (unsigned i = 0; i < length; ++i) std::printf(i ? " %02x" : "%02x", bytes[i]);
    std::printf("\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jack_midi_reader SOURCE_PORT\n");
    return 2;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  jack_status_t status{};
  jack_client_t* client = jack_client_open("vantora_midi_reader", JackNoStartServer, &status);
  if (!client) {
    std::fprintf(stderr, "jack_midi_reader: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
    return 1;
  }
  ring = jack_ringbuffer_create(1 << 16);
  input = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!ring || !input) {
    std::fprintf(stderr, "jack_midi_reader: cannot create the input port\n");
    jack_client_close(client);
    return 1;
  }
  jack_set_process_callback(client, process, nullptr);
  jack_on_shutdown(client, onShutdown, nullptr);
  if (jack_activate(client) != 0) {
    std::fprintf(stderr, "jack_midi_reader: cannot activate the client\n");
    jack_client_close(client);
    return 1;
  }
  const bool connectItself = std::strcmp(argv[1], "--no-connect") != 0;
  if (!connectItself) {
    std::fprintf(stderr, "ready %s\n", jack_port_name(input));
  } else if (jack_connect(client, argv[1], jack_port_name(input)) != 0) {
    std::fprintf(stderr, "jack_midi_reader: cannot connect %s\n", argv[1]);
    jack_client_close(client);
    return 1;
  }
  if (connectItself) std::fprintf(stderr, "connected %s\n", argv[1]);
  std::fflush(stderr);

  const timespec pause{0, 500 * 1000};  // 0.5 ms between looks at the ring
  while (running) {
    printEvents();
    nanosleep(&pause, nullptr);
  }
  printEvents();
  jack_client_close(client);
  jack_ringbuffer_free(ring);
  if (dropped) std::fprintf(stderr, "jack_midi_reader: %u events dropped\n", dropped.load());
  return 0;
}
