// Test tool: connects one JACK MIDI input to a given source port and prints every
// MIDI event it receives as hex bytes, one line per event ("90 3c 64"), flushing
// each line. Says "connected <port>" on stderr once the connection stands.
// Usage: jack_midi_reader SOURCE_PORT   (JACK_DEFAULT_SERVER picks the server)
//        jack_midi_reader --no-connect  (waits for someone else to connect to it;
//        says "ready vantora_midi_reader:in" on stderr once its input exists)
// Ends on SIGINT/SIGTERM or when the server goes away.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "JackMidiReader.h"

namespace {

std::atomic<bool> running{true};
extern "C" void onSignal(int) { running = false; }

void print(const vantora::test::MidiEvent& event) {
  for (unsigned i = 0; i < event.size; ++i) std::printf(i ? " %02x" : "%02x", event.bytes[i]);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jack_midi_reader SOURCE_PORT\n");
    return 2;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  vantora::test::JackMidiReader reader;
  const bool connectItself = std::strcmp(argv[1], "--no-connect") != 0;
  const bool ready = reader.open("vantora_midi_reader") && (!connectItself || reader.connectFrom(argv[1], 0));
  if (!ready) {
    std::fprintf(stderr, "jack_midi_reader: %s\n", reader.error().c_str());
    return 1;
  }
  if (connectItself)
    std::fprintf(stderr, "connected %s\n", argv[1]);
  else
    std::fprintf(stderr, "ready %s\n", reader.portName().c_str());
  std::fflush(stderr);

  while (running && !reader.serverGone()) {
    if (auto event = reader.next(1)) print(*event);
  }
  while (auto event = reader.next(0)) print(*event);
  const auto dropped = reader.dropped();
  reader.close();
  if (dropped)
    std::fprintf(stderr, "jack_midi_reader: %llu events dropped\n", static_cast<unsigned long long>(dropped));
  return 0;
}
