/*
 * Measures stretches of float samples: the largest magnitude, the first and last index above a
 * threshold, and the fundamental frequency by a cumulative mean normalised difference with
 * parabolic refinement. It also reads a file of raw native floats. The functions share no state
 * and can be called in any order.
 */
#include "AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace vantora::synth {

float peakLevel(std::span<const float> samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

std::optional<std::size_t> firstAbove(std::span<const float> samples, float threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (std::fabs(samples[i]) > threshold) return i;
  return std::nullopt;
}

std::optional<std::size_t> lastAbove(std::span<const float> samples, float threshold) {
  for (std::size_t i = samples.size(); i-- > 0;)
    if (std::fabs(samples[i]) > threshold) return i;
  return std::nullopt;
}

std::optional<double> fundamentalHz(std::span<const float> samples, double sampleRate, double minHz,
                                    double maxHz) {
  // A dip of the normalised difference below this means "periodic at this lag".
  constexpr double kThreshold = 0.15;
  if (sampleRate <= 0 || minHz <= 0 || maxHz <= minHz) return std::nullopt;
  // At 48000 Hz with the defaults 60 and 2000 Hz, maxLag is 800 and minLag is 24; minLag stays at
  // least 2 so that cmnd[lag - 1] below never reaches lag 0.
  const auto maxLag = static_cast<std::size_t>(std::ceil(sampleRate / minHz));
  const auto minLag = std::max<std::size_t>(2, static_cast<std::size_t>(std::floor(sampleRate / maxHz)));
  // With maxLag 800 this needs 1602 samples; window stops at size - maxLag - 2 so that samples[j +
  // lag] for lag up to maxLag + 1 ends on the last sample.
  if (samples.size() < 2 * maxLag + 2) return std::nullopt;
  const std::size_t window = samples.size() - maxLag - 1;

  double energy = 0;
  for (std::size_t j = 0; j < window; ++j) energy += double(samples[j]) * samples[j];
  if (energy < 1e-12) return std::nullopt;  // silence has no pitch

  // Holds maxLag + 2 entries so the parabola can read cmnd[maxLag + 1] when the dip bottoms out at
  // maxLag.
  std::vector<double> d(maxLag + 2, 0.0);
  for (std::size_t lag = 1; lag <= maxLag + 1; ++lag) {
    double sum = 0;
    for (std::size_t j = 0; j < window; ++j) {
      double diff = double(samples[j]) - samples[j + lag];
      sum += diff * diff;
    }
    d[lag] = sum;
  }
  // Cumulative mean normalised difference: 1 at lag 0, near 0 at the period.
  std::vector<double> cmnd(d.size(), 1.0);
  double running = 0;
  for (std::size_t lag = 1; lag < d.size(); ++lag) {
    running += d[lag];
    // Dividing by the running mean of d keeps the small lags, where d is small for any smooth
    // signal, from passing as dips.
    cmnd[lag] = running > 0 ? d[lag] * double(lag) / running : 1.0;
  }
  // The smallest lag dipping below kThreshold wins; whole multiples of the period dip too, and
  // taking the first keeps the answer at one period.
  for (std::size_t lag = minLag; lag <= maxLag; ++lag) {
    if (cmnd[lag] >= kThreshold) continue;
    while (lag + 1 <= maxLag && cmnd[lag + 1] < cmnd[lag]) ++lag;  // down to the bottom of the dip
    // A parabola through the three points around the minimum gives the lag between samples.
    double left = cmnd[lag - 1], mid = cmnd[lag], right = cmnd[lag + 1];
    double curve = left - 2 * mid + right;
    // Vertex of the parabola: left 0.1, mid 0.05, right 0.07 give curve 0.07 and shift about 0.21,
    // so lag 109 becomes 48000 / 109.21, about 439.5 Hz; a flat or upturned curve keeps the whole
    // lag.
    double shift = curve > 0 ? 0.5 * (left - right) / curve : 0.0;
    return sampleRate / (double(lag) + shift);
  }
  return std::nullopt;
}

std::optional<std::vector<float>> readRawFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A trailing part of a float is dropped: 14 bytes give 3 samples, and an empty file gives an
  // empty vector rather than nullopt.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
  return samples;
}

}  // namespace vantora::synth
