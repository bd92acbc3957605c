#pragma once
// The live monitor's model: what came in from the controller and what went out, one line
// each, newest last, bounded to the last kLineLimit lines. It is not the log: it runs with
// logging off and never writes a file. While its window is closed (or paused) enabled() is
// false and callers build no text for it, so the note path pays one branch. Main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>

#include "osc/OSCMessage.h"

namespace vantora {

enum class TrafficDirection { In, Out };

// Seconds on the clock the program stamps the monitor's lines with (steady, any origin).
double trafficClock();

struct TrafficLine {
  TrafficDirection direction;
  std::string text;
};

class TrafficMonitor {
 public:
  static constexpr std::size_t kLineLimit = 1000;
  static constexpr double kRateSeconds = 1.0;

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
  // "out /travonel_desktop/check/network \"\"  →  192.168.1.20:9002"
  void sent(double nowSeconds, const OSCMessage& message, std::string_view host, int port);
  // "out #bundle (3 elements)  →  192.168.1.20:9002"
  void sentBundle(double nowSeconds, std::size_t elements, std::string_view host, int port);
  // "in  (dropped: 9,800 bytes, too long)"
  void dropped(double nowSeconds, std::size_t bytes, std::string_view reason);

  // "MIDI 90 3C 64"
  static std::string midiOutcome(std::span<const std::uint8_t> bytes);
  // "relayed to 127.0.0.1:9004"
  static std::string relayedOutcome(std::string_view host, int port);
  // "/song/tempo 120.0": the address and the arguments, network text escaped as in the log.
  static std::string describe(const OSCMessage& message);

  const std::deque<TrafficLine>& lines() const { return lines_; }
  // Lines recorded since the last clear, including those that fell off the front: a view
  // that remembers it appends only the newer ones.
  std::uint64_t recorded() const { return recorded_; }
  // Bumped by clear(), so that a view knows to start over.
  std::uint64_t generation() const { return generation_; }
  std::uint64_t count(TrafficDirection direction) const { return counts_[index(direction)]; }
  // Lines of that direction in the second up to now.
  std::size_t ratePerSecond(TrafficDirection direction, double nowSeconds) const;

 private:
  static std::size_t index(TrafficDirection d) { return d == TrafficDirection::In ? 0 : 1; }
  void record(double nowSeconds, TrafficDirection direction, std::string text);

  bool open_ = false;
  bool paused_ = false;
  std::deque<TrafficLine> lines_;
  std::uint64_t recorded_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t counts_[2] = {0, 0};
  std::deque<double> recent_[2];  // record times within the last kRateSeconds
};

}  // namespace vantora
