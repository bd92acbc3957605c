// The activity light's timing on a fake clock: a driver that does what the shell does (a
// single-shot timer at each step's nextAt) and records every redraw.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "bridge/ActivityLight.h"

namespace vantora {
namespace {

struct Redraw {
  double at;
  bool lit;
};

class FakeShell {
 public:
  ActivityLight light;
  std::vector<Redraw> redraws;
  int steps = 0;

  // Runs arranged steps up to time t, then delivers a MIDI message at t.
  void midiAt(double t) {
    runUntil(t);
    if (light.noteMidi(t)) stepAt(t);
  }
  void sourceAt(double t, bool available) {
    runUntil(t);
    if (light.setSourceAvailable(available)) stepAt(t);
  }
  void runUntil(double t) {
    while (timer_ && *timer_ <= t) {
      double at = *timer_;
      timer_.reset();
      stepAt(at);
    }
  }

 private:
  void stepAt(double t) {
    ++steps;
    ActivityLight::Step s = light.step(t);
    if (s.draw) redraws.push_back({t, *s.draw});
    if (s.nextAt) {
      if (*s.nextAt <= t) {
        ADD_FAILURE() << "a step at " << t << " asks to be called again at " << *s.nextAt;
        return;  // a real timer would spin
      }
      timer_ = s.nextAt;
    }
  }
  std::optional<double> timer_;
};

TEST(ActivityLightTest, OneMessageLightsForATenthOfASecond) {
  FakeShell shell;
  shell.midiAt(5.0);
  shell.runUntil(10.0);
  ASSERT_EQ(shell.redraws.size(), 2u);
  EXPECT_DOUBLE_EQ(shell.redraws[0].at, 5.0);
  EXPECT_TRUE(shell.redraws[0].lit);
  EXPECT_DOUBLE_EQ(shell.redraws[1].at, 5.1);
  EXPECT_FALSE(shell.redraws[1].lit);
  EXPECT_FALSE(shell.light.drawnLit());
}

TEST(ActivityLightTest, AStreamKeepsItLitWithTwoRedrawsAndFewSteps) {
  FakeShell shell;
  // 2,000 messages a second for one second.
  for (int i = 0; i < 2000; ++i) shell.midiAt(1.0 + i * 0.0005);
  shell.runUntil(3.0);
  ASSERT_EQ(shell.redraws.size(), 2u);
  EXPECT_TRUE(shell.redraws[0].lit);
  EXPECT_FALSE(shell.redraws[1].lit);
  EXPECT_NEAR(shell.redraws[1].at, 1.9995 + ActivityLight::kLitSeconds, 1e-9);
  // The note path only arranged a step now and then, not once per message.
  EXPECT_LE(shell.steps, 25);
}

struct Pattern {
  const char* name;
  double spacing;  // between messages
};

class ActivityLightPatternTest : public ::testing::TestWithParam<Pattern> {};

// Whatever the rhythm: never more than 10 redraws a second, lit only within 0.1 s of a message
// (give or take one redraw spacing), and off at the end.
TEST_P(ActivityLightPatternTest, RedrawsAreBoundedAndTruthful) {
  FakeShell shell;
  std::vector<double> sent;
  for (double t = 1.0; t < 4.0; t += GetParam().spacing) {
    shell.midiAt(t);
    sent.push_back(t);
  }
  shell.runUntil(10.0);
  ASSERT_FALSE(shell.redraws.empty());
  for (std::size_t i = 1; i < shell.redraws.size(); ++i) {
    EXPECT_GE(shell.redraws[i].at - shell.redraws[i - 1].at, ActivityLight::kRedrawSpacingSeconds - 1e-9);
    EXPECT_NE(shell.redraws[i].lit, shell.redraws[i - 1].lit) << "a redraw that changes nothing";
  }
  for (const Redraw& r : shell.redraws) {
    if (!r.lit) continue;
    bool recent = false;
    for (double t : sent) recent = recent || (t <= r.at && r.at - t < ActivityLight::kLitSeconds);
    EXPECT_TRUE(recent) << "lit at " << r.at << " with no message in the last 0.1 s";
  }
  EXPECT_FALSE(shell.redraws.back().lit);
  EXPECT_LE(shell.redraws.back().at,
            sent.back() + ActivityLight::kLitSeconds + ActivityLight::kRedrawSpacingSeconds + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Rhythms, ActivityLightPatternTest,
                         ::testing::Values(Pattern{"Every30ms", 0.03}, Pattern{"Every120ms", 0.12},
                                           Pattern{"Every150ms", 0.15}, Pattern{"Every250ms", 0.25},
                                           Pattern{"EverySecond", 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ActivityLightTest, RandomBurstsStayWithinTenRedrawsASecond) {
  FakeShell shell;
  std::mt19937 random(17);
  std::exponential_distribution<double> gap(8.0);  // 8 messages a second on average, in clumps
  double t = 0;
  while (t < 60.0) shell.midiAt(t += gap(random));
  shell.runUntil(70.0);
  for (std::size_t i = 0; i + 10 < shell.redraws.size(); ++i)
    EXPECT_GE(shell.redraws[i + 10].at - shell.redraws[i].at, 1.0 - 1e-9)
        << "more than 10 redraws in a second";
  EXPECT_GT(shell.redraws.size(), 100u);  // it did blink
}

TEST(ActivityLightTest, NeverLitWhileTheSourceIsMissing) {
  FakeShell shell;
  shell.sourceAt(0.5, false);
  EXPECT_FALSE(shell.light.noteMidi(1.0));
  for (int i = 0; i < 50; ++i) shell.midiAt(1.0 + i * 0.01);
  shell.runUntil(3.0);
  EXPECT_TRUE(shell.redraws.empty());
  // Back again: the next message lights it.
  shell.sourceAt(4.0, true);
  shell.midiAt(4.2);
  shell.runUntil(5.0);
  ASSERT_EQ(shell.redraws.size(), 2u);
  EXPECT_DOUBLE_EQ(shell.redraws[0].at, 4.2);
}

TEST(ActivityLightTest, LosingTheSourceWhileLitTurnsItOff) {
  FakeShell shell;
  for (int i = 0; i < 100; ++i) shell.midiAt(1.0 + i * 0.001);
  shell.sourceAt(1.15, false);  // still lit: the last message was at 1.099
  shell.runUntil(5.0);
  ASSERT_EQ(shell.redraws.size(), 2u);
  EXPECT_FALSE(shell.redraws[1].lit);
  EXPECT_DOUBLE_EQ(shell.redraws[1].at, 1.15);
  // Immediately after the first redraw: the off redraw waits for the spacing.
  FakeShell quick;
  quick.midiAt(2.0);
  quick.sourceAt(2.01, false);
  quick.runUntil(5.0);
  ASSERT_EQ(quick.redraws.size(), 2u);
  EXPECT_DOUBLE_EQ(quick.redraws[1].at, 2.1);
  EXPECT_FALSE(quick.redraws[1].lit);
}

}  // namespace
}  // namespace vantora
