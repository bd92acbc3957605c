#pragma once
// How steadily the controller's checks arrive. The controller sends them at a fixed rhythm,
// so the spacing of their arrivals shows what the network does to them: Wi-Fi power saving
// delays them in bursts, a crowded channel loses some. Main thread only; fed with arrival
// times already taken, so it costs nothing on the note path.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace vantora {

enum class NetworkState { Steady, Unsteady, DropOuts };

struct NetworkReading {
  NetworkState state = NetworkState::Steady;
  double periodSeconds = 0;      // median spacing of the checks
  double spreadMs = 0;           // 95th percentile (nearest rank) of |spacing - period|
  double longestGapSeconds = 0;  // longest spacing
  // The state's own number as shown: ms of the ± (steady) or of the delay (unsteady), tenths
  // of a second of the gap (drop-outs). The headless printer compares these.
  long figure = 0;
  std::string line;  // "Network: steady, checks every 0.50 s ± 4 ms", ...
};

class NetworkQuality {
 public:
  static constexpr double kWindowSeconds = 20.0;
  static constexpr std::size_t kMinimumChecks = 5;
  static constexpr double kSteadySpreadMs = 20.0;
  static constexpr double kGapAllowanceSeconds = 0.1;  // beyond 2 × period

  // An accepted check arrived at this time (seconds, any origin, not going backwards).
  void addCheck(double arrivalSeconds);
  // The connection was lost: the line goes, and the next check starts a new window.
  void reset();

  // Nothing until the window holds kMinimumChecks checks.
  const std::optional<NetworkReading>& reading() const { return reading_; }
  // The line, or empty when there is none.
  std::string line() const { return reading_ ? reading_->line : std::string(); }
  // One line of advice for the tooltip in the unsteady and drop-out states; empty otherwise.
  std::string hint() const;

  std::size_t checksInWindow() const { return arrivalsUs_.size(); }

 private:
  void recompute();
  // Whole microseconds, so that the thresholds compare exactly.
  std::deque<std::int64_t> arrivalsUs_;
  std::optional<NetworkReading> reading_;
};

// When a headless run prints the line: once when it first appears, then when the state
// changes or the figure moves by more than half of the printed one, never twice within
// kMinimumSpacing. A change held back prints once the limit allows, as things then stand.
class NetworkLinePrinter {
 public:
  static constexpr double kMinimumSpacingSeconds = 5.0;

  // Tells the printer the current reading (after every check, every reset, every tick);
  // returns the line to print now, if any. No reading means the line was removed: its next
  // appearance counts as a first one.
  std::optional<std::string> update(double nowSeconds, const std::optional<NetworkReading>& current);
  // When a held-back change may be printed (for a single-shot timer); nothing when none waits.
  std::optional<double> heldUntil() const;

 private:
  bool worthPrinting(const NetworkReading& current) const;

  std::optional<NetworkReading> printed_;
  std::optional<double> lastPrintSeconds_;
  bool held_ = false;
};

}  // namespace vantora
