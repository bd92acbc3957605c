#pragma once
// A MIDI port that keeps every message sent on it, shared with the test that made it, and
// answers as the test says: whether opening succeeds, each send's status, what each watch learns.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/MidiPort.h"

namespace vantora::test {

using Midi = std::vector<std::vector<std::uint8_t>>;

struct MidiLog {
  bool openSucceeds = true;
  int sendStatus = 0;  // what every send returns
  int opens = 0;
  std::string clientName;
  std::string sourceName;
  Midi sent;                               // every send, successful or not
  std::vector<MidiServiceChange> watches;  // what the next watches report, first first
  std::string backend = "JACK";            // what backendName() says
  std::string problem;                     // what problem() says
};

class RecordingMidiPort final : public MidiPort {
 public:
  explicit RecordingMidiPort(std::shared_ptr<MidiLog> log) : log_(std::move(log)) {}
  bool open(const std::string& clientName, const std::string& sourceName) override {
    ++log_->opens;
    log_->clientName = clientName;
    log_->sourceName = sourceName;
    return log_->openSucceeds;
  }
  int send(const std::uint8_t* bytes, std::size_t length) override {
    log_->sent.emplace_back(bytes, bytes + length);
    return log_->sendStatus;
  }
  MidiServiceChange watch() override {
    if (log_->watches.empty()) return MidiServiceChange::None;
    MidiServiceChange next = log_->watches.front();
    log_->watches.erase(log_->watches.begin());
    return next;
  }
  std::string backendName() const override { return log_->backend; }
  std::string problem() const override { return log_->problem; }

 private:
  std::shared_ptr<MidiLog> log_;
};

}  // namespace vantora::test
