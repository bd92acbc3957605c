#pragma once
// A MIDI port that keeps every message sent on it, shared with the test that made it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/MidiPort.h"

namespace vantora::test {

struct MidiRecord {
  std::string clientName;
  std::string sourceName;
  std::vector<std::vector<std::uint8_t>> messages;
  std::string backend = "JACK";  // what the port says it runs on
};

class RecordingMidiPort final : public MidiPort {
 public:
  explicit RecordingMidiPort(std::shared_ptr<MidiRecord> record) : record_(std::move(record)) {}
  bool open(const std::string& clientName, const std::string& sourceName) override {
    record_->clientName = clientName;
    record_->sourceName = sourceName;
    return true;
  }
  int send(const std::uint8_t* bytes, std::size_t length) override {
    record_->messages.emplace_back(bytes, bytes + length);
    return 0;
  }
  std::string backendName() const override { return record_->backend; }

 private:
  std::shared_ptr<MidiRecord> record_;
};

using Midi = std::vector<std::vector<std::uint8_t>>;

}  // namespace vantora::test
