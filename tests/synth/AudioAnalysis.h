#pragma once
// Measures recorded audio: how loud a stretch is, where sound starts and stops, and the
// fundamental frequency of a held tone.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantora::synth {

// The largest absolute sample; 0 for an empty stretch.
float peakLevel(std::span<const float> samples);

// Index of the first / last sample whose magnitude exceeds threshold, or nullopt.
std::optional<std::size_t> firstAbove(std::span<const float> samples, float threshold);
std::optional<std::size_t> lastAbove(std::span<const float> samples, float threshold);

// The fundamental frequency of a periodic sound between minHz and maxHz, found by the
// normalised difference function (YIN) with parabolic refinement. A harmonic stronger than
// the fundamental does not fool it. nullopt for silence, noise, or a stretch shorter than
// two periods of minHz.
std::optional<double> fundamentalHz(std::span<const float> samples, double sampleRate, double minHz = 60.0,
                                    double maxHz = 2000.0);

// Raw 32-bit float samples of a file (native byte order), or nullopt when it cannot be read.
std::optional<std::vector<float>> readRawFloats(const std::string& path);

}  // namespace vantora::synth
