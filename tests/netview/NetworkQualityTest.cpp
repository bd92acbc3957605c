// The network line: statistics over the checks of the last 20 s on a fake clock (the times
// fed in), its thresholds and rounding, and when a headless run prints it.

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "bridge/NetworkQuality.h"

namespace vantora {
namespace {

// Arrival times from spacings. A small origin keeps the sums exact to far below a microsecond.
std::vector<double> arrivalsFrom(const std::vector<double>& spacings, double start = 1000.0) {
  std::vector<double> times{start};
  for (double s : spacings) times.push_back(times.back() + s);
  return times;
}

std::vector<double> repeat(double spacing, int count) { return std::vector<double>(count, spacing); }

std::vector<double> concat(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct LineCase {
  const char* name;
  std::vector<double> spacings;
  std::string line;  // empty: no line
};

class NetworkLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(NetworkLineTest, ShowsTheLineForTheSpacings) {
  NetworkQuality quality;
  for (double t : arrivalsFrom(GetParam().spacings)) quality.addCheck(t);
  EXPECT_EQ(quality.line(), GetParam().line);
  EXPECT_EQ(quality.reading().has_value(), !GetParam().line.empty());
}

const std::string kPlusMinus = "\u00B1";

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkLineTest,
    ::testing::Values(
        LineCase{"FourChecksAreTooFew", repeat(0.5, 3), ""},
        LineCase{"FiveChecksGiveALine", repeat(0.5, 4),
                 "Network: steady, checks every 0.50 s " + kPlusMinus + " 0 ms"},
        LineCase{"JitterOfFourMs", concat({repeat(0.5, 4), {0.504, 0.496}, repeat(0.5, 4), {0.504, 0.496}}),
                 "Network: steady, checks every 0.50 s " + kPlusMinus + " 4 ms"},
        // Even count: the period is the mean of the two middle spacings (0.250 and 0.260).
        LineCase{"EvenCountMedian",
                 {0.25, 0.25, 0.26, 0.26},
                 "Network: steady, checks every 0.26 s " + kPlusMinus + " 5 ms"},
        // Rounding half away from zero: 0.505 s -> 0.51, 4.5 ms -> 5.
        LineCase{"PeriodAndSpreadRoundUp", concat({repeat(0.505, 8), {0.5095, 0.5005}}),
                 "Network: steady, checks every 0.51 s " + kPlusMinus + " 5 ms"},
        LineCase{"SpreadOfExactly20MsIsSteady",
                 {0.5, 0.5, 0.5, 0.52},
                 "Network: steady, checks every 0.50 s " + kPlusMinus + " 20 ms"},
        LineCase{
            "SpreadAbove20MsIsUnsteady", {0.5, 0.5, 0.5, 0.521}, "Network: unsteady, delays up to 21 ms"},
        // Just above 20 ms: unsteady, though the figure rounds to 20.
        LineCase{"SpreadJustAbove20Ms", {0.5, 0.5, 0.5, 0.5204}, "Network: unsteady, delays up to 20 ms"},
        // 20 spacings: the nearest-rank 95th percentile is the 19th smallest deviation, so one
        // late check is ignored and two are not.
        LineCase{"OneLateCheckInTwentyIsIgnored", concat({repeat(0.5, 19), {0.68}}),
                 "Network: steady, checks every 0.50 s " + kPlusMinus + " 0 ms"},
        LineCase{"TwoLateChecksInTwentyShow", concat({repeat(0.5, 9), {0.68}, repeat(0.5, 9), {0.68}}),
                 "Network: unsteady, delays up to 180 ms"},
        // A burst: checks held back and then delivered together (short and long spacings).
        LineCase{"PowerSavingBursts",
                 concat({repeat(0.5, 6), {0.8, 0.2, 0.5, 0.75, 0.25}, repeat(0.5, 6), {0.8, 0.2}}),
                 "Network: unsteady, delays up to 300 ms"},
        // The gap limit is 2 x period + 0.1 s = 1.1 s: equal is not a drop-out, longer is.
        LineCase{"GapOfExactlyTheLimit", concat({repeat(0.5, 24), {1.1}}),
                 "Network: steady, checks every 0.50 s " + kPlusMinus + " 0 ms"},
        LineCase{"GapJustOverTheLimit", concat({repeat(0.5, 24), {1.1001}}),
                 "Network: drop-outs, longest gap 1.1 s"},
        LineCase{"GapRoundsHalfUp", concat({repeat(0.5, 10), {1.45}, repeat(0.5, 4)}),
                 "Network: drop-outs, longest gap 1.5 s"},
        // Drop-outs win over unsteady.
        LineCase{"DropOutsWinOverUnsteady",
                 concat({{0.45, 0.56, 0.44, 0.55, 0.47, 0.53}, {1.4}, {0.46, 0.55}}),
                 "Network: drop-outs, longest gap 1.4 s"},
        // Slow checks: the limit grows with the period (2 x 1.0 + 0.1 = 2.1 s), so a 2 s gap
        // is a delay, and only a longer one a drop-out.
        LineCase{"OneSecondChecksTwoSecondGapIsADelay", concat({repeat(1.0, 8), {2.0}, repeat(1.0, 8)}),
                 "Network: unsteady, delays up to 1000 ms"},
        LineCase{"OneSecondChecksLongerGapIsADropOut", concat({repeat(1.0, 8), {2.2}, repeat(1.0, 8)}),
                 "Network: drop-outs, longest gap 2.2 s"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(NetworkQualityTest, AGapCountsWhileItsFirstCheckIsInTheWindow) {
  NetworkQuality quality;
  double t = 1000.0;
  for (int i = 0; i < 20; ++i) quality.addCheck(t += 0.5);  // up to 1010.0
  quality.addCheck(t += 1.4);                               // the gap: 1010.0 to 1011.4
  for (int i = 0; i < 37; ++i) quality.addCheck(t += 0.5);  // up to 1029.9
  EXPECT_EQ(quality.line(), "Network: drop-outs, longest gap 1.4 s");
  quality.addCheck(t += 0.5);  // 1030.4: the check at 1010.0 is more than 20 s old
  EXPECT_EQ(quality.line(), "Network: steady, checks every 0.50 s " + kPlusMinus + " 0 ms");
  EXPECT_EQ(quality.checksInWindow(), 39u);
}

TEST(NetworkQualityTest, ChecksSpreadOverMoreThanTheWindowNeverMakeALine) {
  NetworkQuality quality;
  // One check every 5 s: at most 5 in any 20 s window, the oldest exactly 20 s old.
  for (int i = 0; i < 4; ++i) quality.addCheck(100.0 + 5.0 * i);
  EXPECT_FALSE(quality.reading());
  quality.addCheck(120.0);
  ASSERT_TRUE(quality.reading());
  quality.addCheck(125.1);
  EXPECT_FALSE(quality.reading()) << quality.line();
  EXPECT_EQ(quality.checksInWindow(), 4u);
}

TEST(NetworkQualityTest, ResetRemovesTheLineAndStartsANewWindow) {
  NetworkQuality quality;
  double t = 50.0;
  for (int i = 0; i < 8; ++i) quality.addCheck(t += 0.5);
  quality.addCheck(t += 1.5);
  ASSERT_EQ(quality.reading()->state, NetworkState::DropOuts);
  quality.reset();
  EXPECT_EQ(quality.line(), "");
  EXPECT_EQ(quality.checksInWindow(), 0u);
  // The long silence before the reconnection is not a gap of the new window.
  t += 30.0;
  for (int i = 0; i < 4; ++i) quality.addCheck(t += 0.5);
  EXPECT_EQ(quality.line(), "");
  quality.addCheck(t += 0.5);
  EXPECT_EQ(quality.line(), "Network: steady, checks every 0.50 s " + kPlusMinus + " 0 ms");
}

TEST(NetworkQualityTest, AClockSetBackStartsAfresh) {
  NetworkQuality quality;
  for (int i = 0; i < 6; ++i) quality.addCheck(500.0 + 0.5 * i);
  ASSERT_TRUE(quality.reading());
  quality.addCheck(400.0);
  EXPECT_EQ(quality.checksInWindow(), 1u);
  EXPECT_FALSE(quality.reading());
}

TEST(NetworkQualityTest, HintsOnlyWhenThereIsTrouble) {
  struct Case {
    std::vector<double> spacings;
    NetworkState state;
    bool hint;
  };
  for (const Case& c : {Case{repeat(0.5, 6), NetworkState::Steady, false},
                        Case{{0.5, 0.5, 0.5, 0.6, 0.4}, NetworkState::Unsteady, true},
                        Case{{0.5, 0.5, 0.5, 0.5, 1.2}, NetworkState::DropOuts, true}}) {
    NetworkQuality quality;
    for (double t : arrivalsFrom(c.spacings)) quality.addCheck(t);
    ASSERT_TRUE(quality.reading());
    EXPECT_EQ(quality.reading()->state, c.state) << quality.line();
    const std::string hint = quality.hint();
    EXPECT_EQ(!hint.empty(), c.hint) << quality.line();
    if (c.hint) {
      EXPECT_EQ(hint.find('\n'), std::string::npos);
      for (const char* word : {"power saving", "5 GHz", "router"})
        EXPECT_NE(hint.find(word), std::string::npos) << word;
    }
  }
  EXPECT_EQ(NetworkQuality().hint(), "");
}

// --- The headless print policy ---

NetworkReading reading(NetworkState state, long figure) {
  NetworkReading r;
  r.state = state;
  r.figure = figure;
  r.line = std::to_string(static_cast<int>(state)) + "/" + std::to_string(figure);
  return r;
}

struct Step {
  double at;
  std::optional<NetworkReading> current;
  std::optional<std::string> printed;
};

struct PrintCase {
  const char* name;
  std::vector<Step> steps;
};

class NetworkLinePrinterTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(NetworkLinePrinterTest, PrintsWhatIsDue) {
  NetworkLinePrinter printer;
  for (const Step& step : GetParam().steps) {
    EXPECT_EQ(printer.update(step.at, step.current), step.printed) << "at " << step.at;
  }
}

const auto S = NetworkState::Steady;
const auto U = NetworkState::Unsteady;
const auto D = NetworkState::DropOuts;

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkLinePrinterTest,
    ::testing::Values(
        PrintCase{"FirstAppearancePrintsAtOnce",
                  {{0, std::nullopt, std::nullopt}, {3, reading(S, 4), "0/4"}}},
        PrintCase{"SameLineIsNotRepeated", {{0, reading(S, 4), "0/4"}, {10, reading(S, 4), std::nullopt}}},
        // Half of 4 is 2: a move of 2 is not more than half, a move of 3 is.
        PrintCase{"FigureMustMoveByMoreThanHalf",
                  {{0, reading(S, 4), "0/4"},
                   {10, reading(S, 6), std::nullopt},
                   {11, reading(S, 2), std::nullopt},
                   {12, reading(S, 7), "0/7"},
                   {20, reading(S, 3), "0/3"}}},
        // The comparison is with the printed figure, not with the last one seen.
        PrintCase{"SmallStepsAddUp",
                  {{0, reading(U, 100), "1/100"},
                   {6, reading(U, 140), std::nullopt},
                   {7, reading(U, 149), std::nullopt},
                   {8, reading(U, 151), "1/151"}}},
        PrintCase{"ZeroFigureAnyMoveCounts", {{0, reading(S, 0), "0/0"}, {6, reading(S, 1), "0/1"}}},
        PrintCase{"StateChangeAfterTheLimitPrints", {{0, reading(S, 4), "0/4"}, {5, reading(U, 30), "1/30"}}},
        // Held back, then printed as things stand when the limit allows.
        PrintCase{"HeldChangePrintsAsItThenStands",
                  {{0, reading(S, 4), "0/4"},
                   {1, reading(U, 30), std::nullopt},
                   {2, reading(D, 14), std::nullopt},
                   {4.99, reading(D, 15), std::nullopt},
                   {5, reading(D, 16), "2/16"}}},
        // Once held, any different line prints at the limit, even a small move.
        PrintCase{"HeldChangeThatShrankStillPrints",
                  {{0, reading(U, 100), "1/100"},
                   {1, reading(U, 300), std::nullopt},
                   {6, reading(U, 120), "1/120"}}},
        PrintCase{"HeldChangeThatWentBackIsDropped",
                  {{0, reading(S, 4), "0/4"},
                   {1, reading(U, 30), std::nullopt},
                   {3, reading(S, 4), std::nullopt},
                   {6, reading(S, 4), std::nullopt}}},
        PrintCase{"AtMostOnceEveryFiveSeconds",
                  {{0, reading(S, 4), "0/4"},
                   {5, reading(U, 40), "1/40"},
                   {9, reading(D, 12), std::nullopt},
                   {10, reading(D, 12), "2/12"},
                   {14, reading(S, 2), std::nullopt},
                   {15, reading(S, 2), "0/2"}}},
        // Removed, then the same line again: a first appearance, printed again.
        PrintCase{"ReappearanceAfterRemovalPrints",
                  {{0, reading(S, 4), "0/4"}, {8, std::nullopt, std::nullopt}, {20, reading(S, 4), "0/4"}}},
        PrintCase{"ReappearanceStillRespectsTheLimit",
                  {{0, reading(S, 4), "0/4"},
                   {1, std::nullopt, std::nullopt},
                   {3, reading(S, 4), std::nullopt},
                   {5, reading(S, 4), "0/4"}}},
        // A removal drops what was held.
        PrintCase{"RemovalDropsAHeldChange",
                  {{0, reading(S, 4), "0/4"},
                   {1, reading(U, 50), std::nullopt},
                   {2, std::nullopt, std::nullopt},
                   {6, std::nullopt, std::nullopt}}}),
    [](const ::testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

TEST(NetworkLinePrinterTimerTest, TellsWhenAHeldChangeIsDue) {
  NetworkLinePrinter printer;
  EXPECT_FALSE(printer.heldUntil());
  ASSERT_TRUE(printer.update(100.0, reading(S, 4)));
  EXPECT_FALSE(printer.heldUntil());
  EXPECT_FALSE(printer.update(102.0, reading(U, 60)));
  ASSERT_TRUE(printer.heldUntil());
  EXPECT_DOUBLE_EQ(*printer.heldUntil(), 105.0);
  EXPECT_EQ(printer.update(*printer.heldUntil(), reading(U, 60)), "1/60");
  EXPECT_FALSE(printer.heldUntil());
}

// The two together on a fake timeline, as a headless run drives them: every check, and a
// one-second tick that lets held-back changes out.
TEST(NetworkLineTimelineTest, SteadyThenBurstsThenALoss) {
  NetworkQuality quality;
  NetworkLinePrinter printer;
  std::vector<std::pair<double, std::string>> printed;
  auto offer = [&](double now) {
    if (auto line = printer.update(now, quality.reading())) printed.emplace_back(now, *line);
  };
  double t = 0;
  double nextTick = 1.0;
  auto advanceTo = [&](double arrival) {
    while (nextTick < arrival) {
      offer(nextTick);
      nextTick += 1.0;
    }
    quality.addCheck(arrival);
    offer(arrival);
  };
  for (int i = 0; i < 20; ++i) advanceTo(t += 0.5);  // 0.5 .. 10.0: steady
  // Bursts: every other check 240 ms late.
  for (int i = 0; i < 20; ++i) advanceTo(t += (i % 2 == 0 ? 0.74 : 0.26));
  advanceTo(t += 1.6);  // one long gap
  for (int i = 0; i < 4; ++i) advanceTo(t += 0.5);

  ASSERT_GE(printed.size(), 3u);
  EXPECT_EQ(printed[0], std::make_pair(2.5, "Network: steady, checks every 0.50 s " + kPlusMinus + " 0 ms"));
  EXPECT_EQ(printed[1].second, "Network: unsteady, delays up to 240 ms");
  EXPECT_GE(printed[1].first, 10.0);
  EXPECT_EQ(printed.back().second, "Network: drop-outs, longest gap 1.6 s");
  for (std::size_t i = 1; i < printed.size(); ++i)
    EXPECT_GE(printed[i].first - printed[i - 1].first, NetworkLinePrinter::kMinimumSpacingSeconds);
}

}  // namespace
}  // namespace vantora
