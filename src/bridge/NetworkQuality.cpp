/*
 * Keeps the arrival times of the controller's checks in whole microseconds over a sliding 20 s
 * window and, after each check, recomputes one reading: the median spacing as the period, the
 * 95th-percentile deviation from it as the spread, and the longest spacing. The state is chosen in
 * order: drop-outs, then unsteady, otherwise steady. NetworkLinePrinter takes those readings and
 * decides when a headless run prints the line, holding a change back while the last print is under
 * five seconds old.
 */
#include "bridge/NetworkQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vantora {

namespace {

constexpr std::int64_t kMicros = 1'000'000;

std::int64_t toMicros(double seconds) { return std::llround(seconds * static_cast<double>(kMicros)); }

// Fills a 96-byte buffer; callers pass a pattern with up to three long conversions, and the unused
// arguments default to 0.
std::string format(const char* pattern, long a, long b = 0, long c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

}  // namespace

void NetworkQuality::addCheck(double arrivalSeconds) {
  const std::int64_t arrival = toMicros(arrivalSeconds);
  // A clock set back would make negative spacings: start afresh from this check.
  if (!arrivalsUs_.empty() && arrival < arrivalsUs_.back()) arrivalsUs_.clear();
  arrivalsUs_.push_back(arrival);
  // The check just pushed is never older than the window's start, so the loop always leaves it and
  // front() stays valid.
  const std::int64_t oldest = arrival - toMicros(kWindowSeconds);
  while (arrivalsUs_.front() < oldest) arrivalsUs_.pop_front();
  recompute();
}

void NetworkQuality::reset() {
  arrivalsUs_.clear();
  reading_.reset();
}

void NetworkQuality::recompute() {
  // Five checks give at least four spacings; with fewer there is no reading at all.
  if (arrivalsUs_.size() < kMinimumChecks) {
    reading_.reset();
    return;
  }
  std::vector<std::int64_t> spacings;
  spacings.reserve(arrivalsUs_.size() - 1);
  for (std::size_t i = 1; i < arrivalsUs_.size(); ++i)
    spacings.push_back(arrivalsUs_[i] - arrivalsUs_[i - 1]);
  const std::int64_t longest = *std::max_element(spacings.begin(), spacings.end());

  std::vector<std::int64_t> sorted = spacings;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // Even count: the mean of the two middle spacings. Half microseconds are exact in a double.
  const double period =
      n % 2 == 1 ? static_cast<double>(sorted[n / 2])
                 : (static_cast<double>(sorted[n / 2 - 1]) + static_cast<double>(sorted[n / 2])) / 2.0;

  std::vector<double> deviations;
  deviations.reserve(n);
  for (std::int64_t s : spacings) deviations.push_back(std::fabs(static_cast<double>(s) - period));
  std::sort(deviations.begin(), deviations.end());
  // For n = 4 spacings the rank is (380 + 99) / 100 = 4, the largest deviation; for n = 20 it is
  // 1999 / 100 = 19.
  const std::size_t rank = (95 * n + 99) / 100;  // nearest rank: ceil(0.95 n), at least 1
  const double spread = deviations[rank - 1];

  NetworkReading r;
  r.periodSeconds = period / kMicros;
  r.spreadMs = spread / 1000.0;
  r.longestGapSeconds = static_cast<double>(longest) / kMicros;
  // With a 0.5 s period the limit is 1.1 s; a 1.3 s gap gives figure 13, shown as "1.3 s".
  if (static_cast<double>(longest) > 2.0 * period + static_cast<double>(toMicros(kGapAllowanceSeconds))) {
    r.state = NetworkState::DropOuts;
    r.figure = std::lround(static_cast<double>(longest) / 100'000.0);
    r.line = format("Network: drop-outs, longest gap %ld.%ld s", r.figure / 10, r.figure % 10);
  } else if (spread > kSteadySpreadMs * 1000.0) {
    r.state = NetworkState::Unsteady;
    r.figure = std::lround(spread / 1000.0);
    r.line = format("Network: unsteady, delays up to %ld ms", r.figure);
  } else {
    r.state = NetworkState::Steady;
    r.figure = std::lround(spread / 1000.0);
    // A 500,000 µs period gives 50 hundredths, printed as "0.50".
    const long hundredths = std::lround(period / 10'000.0);
    r.line = format("Network: steady, checks every %ld.%02ld s \u00B1 %ld ms", hundredths / 100,
                    hundredths % 100, r.figure);
  }
  reading_ = std::move(r);
}

std::string NetworkQuality::hint() const {
  if (!reading_) return {};
  switch (reading_->state) {
    case NetworkState::Unsteady:
      return "Checks arrive in bursts: turn off Wi-Fi power saving on the phone, use 5 GHz, move closer to "
             "the "
             "router, or give the stage a router of its own.";
    case NetworkState::DropOuts:
      return "Checks go missing: turn off Wi-Fi power saving on the phone, use 5 GHz, move closer to the "
             "router, "
             "or give the stage a router of its own.";
    case NetworkState::Steady:
      break;
  }
  return {};
}

bool NetworkLinePrinter::worthPrinting(const NetworkReading& current) const {
  if (!printed_) return true;
  if (current.state != printed_->state) return true;
  // With 10 printed, 16 prints (2 × 6 > 10) but 14 does not; with 0 printed, any non-zero figure
  // prints.
  return 2 * std::labs(current.figure - printed_->figure) > printed_->figure;
}

std::optional<std::string> NetworkLinePrinter::update(double nowSeconds,
                                                      const std::optional<NetworkReading>& current) {
  if (!current) {
    printed_.reset();
    held_ = false;
    return std::nullopt;
  }
  // A held-back change prints as things now stand, unless they are back to what was printed.
  const bool worth = worthPrinting(*current) || (held_ && current->line != printed_->line);
  if (!worth) {
    held_ = false;
    return std::nullopt;
  }
  // lastPrintSeconds_ survives a removed line, so a reappearing line also waits out the spacing.
  if (lastPrintSeconds_ && nowSeconds < *lastPrintSeconds_ + kMinimumSpacingSeconds) {
    held_ = true;
    return std::nullopt;
  }
  printed_ = current;
  lastPrintSeconds_ = nowSeconds;
  held_ = false;
  return current->line;
}

// Gives a time only when a change is actually waiting; otherwise there is nothing to schedule.
std::optional<double> NetworkLinePrinter::heldUntil() const {
  if (!held_ || !lastPrintSeconds_) return std::nullopt;
  return *lastPrintSeconds_ + kMinimumSpacingSeconds;
}

}  // namespace vantora
