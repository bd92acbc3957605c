#pragma once
// The live monitor's model: what came in from the controller and what went out, one line
// each, newest last, bounded to the last kLineLimit lines. It is not the log: it runs with
// logging off and never writes a file. While its window is closed (or paused) enabled() is
// false and callers build nothing for it, so the note path pays one branch. While it is open a
// message costs a copy of its few bytes into a fixed ring; its line is built only when a view
// asks for it, which a view does for the rows it draws. Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "osc/OSCMessage.h"
#include "osc/OSCReader.h"

namespace vantora {

enum class TrafficDirection { In, Out };

// Seconds on the clock the program stamps the monitor's lines with (steady, any origin). It is
// read once for each message while the monitor is open and serves the rates of the last second
// only, so the system's coarse clock does: a few milliseconds fine, and cheaper to read.
double trafficClock();

class TrafficMonitor {
 public:
  static constexpr std::size_t kLineLimit = 1000;
  static constexpr double kRateSeconds = 1.0;
  // A message up to this size is kept as its bytes and described when shown; a larger one is
  // described at once, so that the ring never holds more than the lines would.
  static constexpr std::size_t kKeptBytesLimit = 512;

  // Ask this before building anything for the monitor.
  bool enabled() const { return open_ && !paused_; }
  // The window was shown or closed. Closing keeps the lines for the next opening.
  void setOpen(bool open) { open_ = open; }
  bool open() const { return open_; }
  // Paused: nothing is recorded, so the lines stay still to be read.
  void setPaused(bool paused) { paused_ = paused; }
  bool paused() const { return paused_; }
  // Drops the lines, the counts and the rates.
  void clear();

  // "in  /live/midi/note_on 0 60 100  →  MIDI 90 3C 64". outcome: what became of it
  // (midiOutcome, relayedOutcome, or a short text of the program's own).
  void received(double nowSeconds, const OSCMessage& message, std::string_view outcome);
  // The same for a message read in place: its bytes are kept, nothing is built.
  void received(double nowSeconds, const OSCMessageView& message, std::string_view outcome);
  // A message read in place that became MIDI: its outcome is midiOutcome(midi), followed by
  // kNotDelivered when the port did not take it; kept as the bytes too.
  void receivedMidi(double nowSeconds, const OSCMessageView& message, std::span<const std::uint8_t> midi,
                    bool delivered);
  // "out /travonel_desktop/check/network \"\"  →  192.168.1.20:9002"
  void sent(double nowSeconds, const OSCMessage& message, std::string_view host, int port);
  // "out #bundle (3 elements)  →  192.168.1.20:9002"
  void sentBundle(double nowSeconds, std::size_t elements, std::string_view host, int port);
  // "in  (dropped: 9,800 bytes, too long)"
  void dropped(double nowSeconds, std::size_t bytes, std::string_view reason);

  // "MIDI 90 3C 64"
  static std::string midiOutcome(std::span<const std::uint8_t> bytes);
  static constexpr std::string_view kNotDelivered = " (not delivered: no MIDI source)";
  // "relayed to 127.0.0.1:9004"
  static std::string relayedOutcome(std::string_view host, int port);
  // "/song/tempo 120.0": the address and the arguments, network text escaped as in the log.
  static std::string describe(const OSCMessage& message);

  // Lines are numbered from 0 since the last clear; those from firstKept() up to recorded()
  // are kept. A view that remembers the numbers it shows takes in only the newer ones.
  std::uint64_t recorded() const { return recorded_; }
  std::uint64_t firstKept() const { return recorded_ - kept_; }
  std::size_t size() const { return kept_; }
  bool empty() const { return kept_ == 0; }
  // The line numbered `number`, built now; empty when it is not kept.
  std::string line(std::uint64_t number) const;
  TrafficDirection direction(std::uint64_t number) const;
  // Bumped by clear(), so that a view knows to start over.
  std::uint64_t generation() const { return generation_; }
  std::uint64_t count(TrafficDirection direction) const { return counts_[index(direction)]; }
  // Lines of that direction in the second up to now.
  std::size_t ratePerSecond(TrafficDirection direction, double nowSeconds) const;

 private:
  // One kept line: either the message's bytes and what follows its description (the outcome,
  // or the endpoint it went to), or, for a line without a message, its whole text.
  struct Entry {
    TrafficDirection direction = TrafficDirection::In;
    bool hasMessage = false;
    Bytes message;
    std::string text;
    // With hasMessage, a MIDI outcome kept as its bytes (midiSize > 0) instead of text.
    std::array<std::uint8_t, 3> midi{};
    std::uint8_t midiSize = 0;
    bool midiDelivered = true;
  };

  static std::size_t index(TrafficDirection d) { return d == TrafficDirection::In ? 0 : 1; }
  // The next slot of the ring, its direction set; its buffers keep their room for reuse.
  Entry& next(double nowSeconds, TrafficDirection direction);
  // A received message kept as its bytes, with the text that follows its description.
  Entry& keepBytes(double nowSeconds, std::span<const std::uint8_t> bytes, std::string_view outcome);
  const Entry* find(std::uint64_t number) const;

  bool open_ = false;
  bool paused_ = false;
  std::vector<Entry> ring_;  // sized on the first line, so a monitor never opened holds nothing
  std::size_t kept_ = 0;
  std::uint64_t recorded_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t counts_[2] = {0, 0};
  std::deque<double> recent_[2];  // record times within the last kRateSeconds
};

}  // namespace vantora
