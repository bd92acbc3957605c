// Test tool: records what JACK audio ports play, as raw 32-bit float mono samples at the
// server's rate, into a file that grows while it runs. Every given source port is connected
// to its one input, so the sources are mixed as a listener would hear them. The file is
// flushed every few milliseconds: its size tells a test how far the recording has come.
// Says "recording <rate>" on stderr once every connection stands.
// Usage: jack_audio_recorder OUTPUT_FILE SOURCE_PORT...   (JACK_DEFAULT_SERVER picks the server)
// Ends on SIGINT/SIGTERM or when the server goes away.

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

jack_port_t* input = nullptr;
jack_ringbuffer_t* ring = nullptr;
std::atomic<bool> running{true};
std::atomic<unsigned long> lostFrames{0};

// Realtime thread: copy the period's samples into the ring, whole or not at all.
int process(jack_nframes_t frames, void*) {
  const auto* samples = static_cast<const float*>(jack_port_get_buffer(input, frames));
  const std::size_t bytes = frames * sizeof(float);
  if (jack_ringbuffer_write_space(ring) < bytes) {
    lostFrames.fetch_add(frames, std::memory_order_relaxed);
    return 0;
  }
  jack_ringbuffer_write(ring, reinterpret_cast<const char*>(samples), bytes);
  return 0;
}

void onShutdown(void*) { running = false; }
extern "C" void onSignal(int) { running = false; }

void drain(std::FILE* out) {
  jack_ringbuffer_data_t parts[2];
  jack_ringbuffer_get_read_vector(ring, parts);
  std::size_t taken = 0;
  for (const auto& part : parts) {
    // Whole samples only; the writer always adds whole periods.
    std::size_t usable = part.len - part.len % sizeof(float);
    if (usable > 0) taken += std::fwrite(part.buf, 1, usable, out);
    if (usable != part.len) break;
  }
  jack_ringbuffer_read_advance(ring, taken);
  if (taken > 0) std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: jack_audio_recorder OUTPUT_FILE SOURCE_PORT...\n");
    return 2;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "jack_audio_recorder: cannot write %s\n", argv[1]);
    return 1;
  }
  jack_status_t status{};
  jack_client_t* client = jack_client_open("vantora_audio_recorder", JackNoStartServer, &status);
  if (!client) {
    std::fprintf(stderr, "jack_audio_recorder: no JACK server (status 0x%x)\n",
                 static_cast<unsigned>(status));
    std::fclose(out);
    return 1;
  }
  // Four seconds of audio: the writer falls that far behind only when the machine stalls.
  ring = jack_ringbuffer_create(4 * jack_get_sample_rate(client) * sizeof(float));
  input = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  if (!ring || !input) {
    std::fprintf(stderr, "jack_audio_recorder: cannot create the input port\n");
    jack_client_close(client);
    std::fclose(out);
    return 1;
  }
  jack_set_process_callback(client, process, nullptr);
  jack_on_shutdown(client, onShutdown, nullptr);
  if (jack_activate(client) != 0) {
    std::fprintf(stderr, "jack_audio_recorder: cannot activate the client\n");
    jack_client_close(client);
    std::fclose(out);
    return 1;
  }
  int code = 0;
  for (int i = 2; i < argc && code == 0; ++i) {
    if (jack_connect(client, argv[i], jack_port_name(input)) != 0) {
      std::fprintf(stderr, "jack_audio_recorder: cannot connect %s\n", argv[i]);
      code = 1;
    }
  }
  if (code == 0) {
    std::fprintf(stderr, "recording %u\n", static_cast<unsigned>(jack_get_sample_rate(client)));
    std::fflush(stderr);
  }

  const timespec pause{0, 2 * 1000 * 1000};  // 2 ms between looks at the ring
  while (running && code == 0) {
    drain(out);
    nanosleep(&pause, nullptr);
  }
  jack_client_close(client);
  drain(out);
  std::fclose(out);
  jack_ringbuffer_free(ring);
  if (lostFrames) {
    std::fprintf(stderr, "jack_audio_recorder: %lu frames lost\n", lostFrames.load());
    code = 1;
  }
  return code;
}
