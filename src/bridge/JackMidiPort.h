#pragma once
// The MIDI port on JACK, on libjack directly: RtMidi's JACK backend never tells that
// the server went away, so every later note would vanish without a word. This port
// learns of a shutdown from JACK itself, and re-creates the source, with the
// connections it had, once a server answers again.

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/MidiPort.h"

namespace vantora {

class JackMidiPort final : public MidiPort {
 public:
  JackMidiPort();
  ~JackMidiPort() override;  // lets the last events out before the source closes
  JackMidiPort(const JackMidiPort&) = delete;
  JackMidiPort& operator=(const JackMidiPort&) = delete;

  bool open(const std::string& clientName, const std::string& sourceName) override;
  int send(const std::uint8_t* bytes, std::size_t length) override;
  MidiServiceChange watch() override;
  std::string backendName() const override { return "JACK"; }
  std::string problem() const override;

  // The full names of the ports ours is connected to, as last seen.
  const std::vector<std::string>& rememberedConnections() const { return connections_; }

 private:
  bool connect();
  void close();
  void rememberConnections();
  void restoreConnections();
  static int process(std::uint32_t frames, void* self);
  static void onShutdown(void* self);
  static void onConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* self);
  void takeNewConnections(std::vector<std::string>& into);

  std::string clientName_;
  std::string sourceName_;
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* ring_ = nullptr;  // main thread writes [length][bytes]; the process callback reads
  std::atomic<bool> shutDown_{false};  // set by JACK's thread when the server goes away
  bool lost_ = false;                  // opened once, no source now: try again at each watch
  bool nameTaken_ = false;             // the last attempt found our client name held by another
  std::vector<std::string> connections_;
  // Connections JACK announced since the last look: one made just before a loss counts too.
  std::mutex newConnectionsMutex_;
  std::vector<std::string> newConnections_;
  std::vector<std::string> toRestore_;  // connections not yet made again after a re-creation
};

}  // namespace vantora
