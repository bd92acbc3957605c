// The measuring tools of the synthesizer test, on tones made here with known answers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>

#include "AudioAnalysis.h"

namespace vantora::synth {
namespace {

constexpr double kRate = 48000;

// Sum of harmonics: amplitudes[k] is the amplitude of harmonic k + 1 of f0.
std::vector<float> tone(double f0, std::vector<double> amplitudes, double seconds = 0.1,
                        double rate = kRate) {
  // 0.1 s at 48000 Hz gives 4800 samples, enough for the 1602 that fundamentalHz needs with its
  // default 60 Hz floor.
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    double t = double(i) / rate, v = 0;
    for (std::size_t k = 0; k < amplitudes.size(); ++k)
      v += amplitudes[k] * std::sin(2 * std::numbers::pi * f0 * double(k + 1) * t + 0.3 * double(k));
    out[i] = static_cast<float>(v);
  }
  return out;
}

struct PitchCase {
  const char* name;
  double f0;
  std::vector<double> harmonics;
  double rate;
};

// The tolerance is 0.2 %, about 0.88 Hz at 440; 443.7 Hz has a period of about 108.18 samples, so
// only the parabolic refinement lands within it, and the strong second harmonic checks that the
// first dip is taken.
TEST(FundamentalHz, FindsTheFundamentalOfPureAndRichTones) {
  const PitchCase cases[] = {
      {"A4 sine", 440.0, {0.5}, kRate},
      {"E5 sine", 659.255, {0.5}, kRate},
      {"A4 sine at 44.1 kHz", 440.0, {0.5}, 44100},
      {"low A2 sine", 110.0, {0.5}, kRate},
      {"A4, second harmonic twice as strong", 440.0, {0.3, 0.6, 0.2}, kRate},
      {"E5, rich and quiet", 659.255, {0.01, 0.02, 0.015, 0.01}, kRate},
      {"between bins: 443.7 Hz", 443.7, {0.4, 0.2}, kRate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto samples = tone(c.f0, c.harmonics, 0.1, c.rate);
    auto hz = fundamentalHz(samples, c.rate);
    ASSERT_TRUE(hz);
    EXPECT_NEAR(*hz, c.f0, c.f0 * 0.002);
  }
}

TEST(FundamentalHz, NoPitchInSilenceNoiseOrATooShortStretch) {
  std::vector<float> silence(4800, 0.0f);
  std::vector<float> noise(4800);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  for (float& s : noise) s = uniform(random);
  // 480 samples fall short of the 1602 that two periods of 60 Hz need at 48000 Hz.
  auto shortTone = tone(440, {0.5}, 0.01);  // 480 samples: less than two periods of 60 Hz
  const std::pair<const char*, std::vector<float>> cases[] = {
      {"silence", silence}, {"white noise", noise}, {"too short", shortTone}, {"empty", {}}};
  for (const auto& [name, samples] : cases) {
    SCOPED_TRACE(name);
    // The streamed message is evaluated only when the expectation fails, that is when a pitch came
    // back, so the dereference then prints it.
    EXPECT_FALSE(fundamentalHz(samples, kRate)) << *fundamentalHz(samples, kRate);
  }
  EXPECT_FALSE(fundamentalHz(tone(440, {0.5}), 0.0));
}

TEST(Levels, PeakAndTheFirstAndLastLoudSample) {
  std::vector<float> samples(100, 0.0f);
  samples[10] = 0.002f;
  samples[20] = -0.5f;
  samples[70] = 0.25f;
  samples[90] = -0.0005f;
  EXPECT_FLOAT_EQ(peakLevel(samples), 0.5f);
  // -0.0005 at index 90 is below 0.001, so the last loud sample is 70; at 0.3 the magnitude of
  // -0.5 at index 20 counts.
  EXPECT_EQ(firstAbove(samples, 0.001f), 10u);
  EXPECT_EQ(lastAbove(samples, 0.001f), 70u);
  EXPECT_EQ(firstAbove(samples, 0.3f), 20u);
  EXPECT_FALSE(firstAbove(samples, 0.6f));
  EXPECT_FALSE(lastAbove(std::span<const float>{}, 0.0f));
  EXPECT_FLOAT_EQ(peakLevel(std::span<const float>{}), 0.0f);
}

TEST(ReadRawFloats, ReadsWholeSamplesAndRefusesAMissingFile) {
  // The process id keeps runs in parallel from sharing the file.
  const std::string path = ::testing::TempDir() + "vantora-raw-" + std::to_string(::getpid());
  const float written[] = {0.0f, 1.5f, -0.25f};
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(written), sizeof written);
    // Three floats and two stray bytes make 14 bytes, of which readRawFloats keeps 3 samples.
    out.write("xy", 2);  // half a sample, as a recording cut mid-write ends
  }
  auto samples = readRawFloats(path);
  // Removed before the assertions so a failing one leaves no file, and the second read below then
  // finds none.
  std::remove(path.c_str());
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples, std::vector<float>(std::begin(written), std::end(written)));
  EXPECT_FALSE(readRawFloats(path));
}

}  // namespace
}  // namespace vantora::synth
