/*
 * Keeps the live traffic log as a fixed ring of kLineLimit entries. next() picks each entry's
 * slot, counts it per direction and keeps a short window of times for ratePerSecond(). A small
 * received message is kept as its raw bytes, with up to three MIDI bytes, and becomes text only
 * when line() asks for it. Sent, bundled, dropped and large messages are formatted at once.
 * Entries are numbered by recorded_, so line() and direction() answer only for numbers still in
 * the ring. clear() empties the counts and windows but keeps the ring's storage for reuse.
 */
#include "bridge/TrafficMonitor.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <type_traits>
#include <variant>

#include "osc/OSCDecoder.h"
#include "services/Debug.h"

namespace vantora {

namespace {

constexpr std::string_view kArrow = "  \u2192  ";

// Puts a comma before each digit whose count of remaining digits is a multiple of three: 1234567
// has seven digits, so commas go before index 1 (six left) and index 4 (three left), giving
// "1,234,567".
std::string withThousands(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Each argument follows a space; an empty slot prints as nil and a blob prints only its size. The
// last else takes whichever variant type is left and prints its value as a time tag.
void appendArgument(std::string& out, const OSCArgument& slot) {
  out += ' ';
  if (!slot) {
    out += "nil";
    return;
  }
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, float>) {
          out += formatFloat(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out += formatDouble(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += '"';
          out += Debug::escaped(v);
          out += '"';
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Blob>) {
          out += "blob(" + withThousands(v.bytes.size()) + " bytes)";
        } else if constexpr (std::is_same_v<T, Impulse>) {
          out += "impulse";
        } else {
          out += "timetag(" + std::to_string(v.value) + ")";
        }
      },
      *slot);
}

std::string endpoint(std::string_view host, int port) {
  return Debug::escaped(host) + ":" + std::to_string(port);
}

}  // namespace

// Gives monotonic seconds for timestamps and rate windows: the coarse clock where the platform
// defines it and the call succeeds, the steady clock otherwise.
double trafficClock() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void TrafficMonitor::clear() {
  // The ring keeps its slots and their room: the next lines reuse them.
  kept_ = 0;
  recorded_ = 0;
  ++generation_;
  for (int d = 0; d < 2; ++d) {
    counts_[d] = 0;
    recent_[d].clear();
  }
}

std::string TrafficMonitor::describe(const OSCMessage& message) {
  std::string out = Debug::escaped(message.address().string());
  for (const OSCArgument& slot : message.arguments()) appendArgument(out, slot);
  return out;
}

std::string TrafficMonitor::midiOutcome(std::span<const std::uint8_t> bytes) {
  // Writes each byte as two uppercase hex digits after "MIDI": bytes 0x90 0x3C 0x64 give "MIDI 90
  // 3C 64".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "MIDI";
  for (std::uint8_t b : bytes) {
    out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string TrafficMonitor::relayedOutcome(std::string_view host, int port) {
  return "relayed to " + endpoint(host, port);
}

namespace {

std::string_view prefix(TrafficDirection direction) {
  return direction == TrafficDirection::In ? "in  " : "out ";
}

std::string wholeLine(TrafficDirection direction, const OSCMessage& message, std::string_view tail) {
  std::string text(prefix(direction));
  text += TrafficMonitor::describe(message);
  if (!tail.empty()) {
    text += kArrow;
    text += tail;
  }
  return text;
}

}  // namespace

void TrafficMonitor::received(double nowSeconds, const OSCMessage& message, std::string_view outcome) {
  if (!enabled()) return;
  Entry& entry = next(nowSeconds, TrafficDirection::In);
  entry.hasMessage = false;
  entry.text = wholeLine(TrafficDirection::In, message, outcome);
}

void TrafficMonitor::received(double nowSeconds, const OSCMessageView& message, std::string_view outcome) {
  if (!enabled()) return;
  const std::span<const std::uint8_t> bytes = message.bytes();
  // A message over kKeptBytesLimit is decoded and stored as text now; if decoding fails it still
  // falls through and is kept as bytes.
  if (bytes.size() > kKeptBytesLimit) {
    if (const OSCMessagePtr built = decodeMessage(message)) {
      received(nowSeconds, *built, outcome);
      return;
    }
  }
  keepBytes(nowSeconds, bytes, outcome);
}

void TrafficMonitor::receivedMidi(double nowSeconds, const OSCMessageView& message,
                                  std::span<const std::uint8_t> midi, bool delivered) {
  if (!enabled()) return;
  // The in-place form needs one to three MIDI bytes to fit the entry's array; any other case
  // builds the whole line now, with the not-delivered mark when needed.
  if (message.bytes().size() > kKeptBytesLimit || midi.empty() || midi.size() > 3) {
    std::string outcome = midiOutcome(midi);
    if (!delivered) outcome += kNotDelivered;
    received(nowSeconds, message, outcome);
    return;
  }
  // The outcome stays empty here, because line() rebuilds it from midi, midiSize and
  // midiDelivered.
  Entry& entry = keepBytes(nowSeconds, message.bytes(), std::string_view());
  std::copy(midi.begin(), midi.end(), entry.midi.begin());
  entry.midiSize = static_cast<std::uint8_t>(midi.size());
  entry.midiDelivered = delivered;
}

TrafficMonitor::Entry& TrafficMonitor::keepBytes(double nowSeconds, std::span<const std::uint8_t> bytes,
                                                 std::string_view outcome) {
  Entry& entry = next(nowSeconds, TrafficDirection::In);
  entry.hasMessage = true;
  // assign reuses the slot's existing buffer, so a recycled slot allocates only when the new
  // message is larger.
  entry.message.assign(bytes.begin(), bytes.end());
  entry.text.assign(outcome);
  // A zero midiSize tells line() to use text as the tail, which also clears MIDI left by the
  // slot's earlier use.
  entry.midiSize = 0;
  return entry;
}

void TrafficMonitor::sent(double nowSeconds, const OSCMessage& message, std::string_view host, int port) {
  if (!enabled()) return;
  Entry& entry = next(nowSeconds, TrafficDirection::Out);
  entry.hasMessage = false;
  entry.text = wholeLine(TrafficDirection::Out, message, endpoint(host, port));
}

void TrafficMonitor::sentBundle(double nowSeconds, std::size_t elements, std::string_view host, int port) {
  if (!enabled()) return;
  Entry& entry = next(nowSeconds, TrafficDirection::Out);
  entry.hasMessage = false;
  entry.text = "out #bundle (" + withThousands(elements) + (elements == 1 ? " element)" : " elements)");
  entry.text += kArrow;
  entry.text += endpoint(host, port);
}

void TrafficMonitor::dropped(double nowSeconds, std::size_t bytes, std::string_view reason) {
  if (!enabled()) return;
  Entry& entry = next(nowSeconds, TrafficDirection::In);
  entry.hasMessage = false;
  entry.text = "in  (dropped: " + withThousands(bytes) + " bytes, " + Debug::escaped(reason) + ")";
}

TrafficMonitor::Entry& TrafficMonitor::next(double nowSeconds, TrafficDirection direction) {
  if (ring_.empty()) ring_.resize(kLineLimit);
  // The slot is recorded_ modulo kLineLimit, so entry number kLineLimit reuses slot 0 and
  // overwrites the oldest entry.
  Entry& entry = ring_[recorded_ % kLineLimit];
  entry.direction = direction;
  // kept_ stops growing at kLineLimit, the number of slots the ring holds.
  if (kept_ < kLineLimit) ++kept_;
  ++recorded_;
  const std::size_t d = index(direction);
  ++counts_[d];
  std::deque<double>& recent = recent_[d];
  recent.push_back(nowSeconds);
  while (!recent.empty() && recent.front() <= nowSeconds - kRateSeconds) recent.pop_front();
  return entry;
}

const TrafficMonitor::Entry* TrafficMonitor::find(std::uint64_t number) const {
  // A number below the kept range has been overwritten, and one at or past recorded_ does not
  // exist yet.
  if (number < firstKept() || number >= recorded_) return nullptr;
  return &ring_[number % kLineLimit];
}

std::string TrafficMonitor::line(std::uint64_t number) const {
  const Entry* entry = find(number);
  if (entry == nullptr) return {};
  if (!entry->hasMessage) return entry->text;
  // The bytes passed the reader's checks when they came, so they decode.
  const OSCMessagePtr message = decodeMessage(entry->message.data(), entry->message.size());
  // If the kept bytes fail to decode, the line is only the direction prefix.
  if (!message) return std::string(prefix(entry->direction));
  if (entry->midiSize == 0) return wholeLine(entry->direction, *message, entry->text);
  std::string outcome = midiOutcome(std::span<const std::uint8_t>(entry->midi.data(), entry->midiSize));
  if (!entry->midiDelivered) outcome += kNotDelivered;
  return wholeLine(entry->direction, *message, outcome);
}

TrafficDirection TrafficMonitor::direction(std::uint64_t number) const {
  const Entry* entry = find(number);
  // An unknown number reports In.
  return entry != nullptr ? entry->direction : TrafficDirection::In;
}

std::size_t TrafficMonitor::ratePerSecond(TrafficDirection direction, double nowSeconds) const {
  const std::deque<double>& recent = recent_[index(direction)];
  // Sorted by time: those after now - 1 s count.
  auto first = std::upper_bound(recent.begin(), recent.end(), nowSeconds - kRateSeconds);
  return static_cast<std::size_t>(std::distance(first, recent.end()));
}

}  // namespace vantora
