// nfq_impair really delays and drops datagrams in the kernel's path: numbered datagrams to
// 127.0.0.1:9003 in a private network namespace, their arrival times measured against the
// schedule the tool was given.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ImpairedNetwork.h"

namespace vantora::netview {
namespace {

// Seconds elapsed since start, as a fraction.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ImpairmentToolTest, DelaysWithJitterThenDropsThenPasses) {
  ImpairedNetwork network;
  std::string why;
  ASSERT_TRUE(network.enter(why)) << why;
  // The receiver holds 9003, the port the NFQUEUE rule sends through the tool; the sender is
  // opened on port 0.
  Udp receiver(9003), sender(0);
  ASSERT_TRUE(receiver.ok() && sender.ok());
  // From the first datagram: 1 s untouched, 2 s of 200 ± 100 ms, 1 s of loss, then untouched.
  ASSERT_TRUE(network.startImpairment({"pass:1", "delay:200:100:2", "loss:1"}, why)) << why;

  // 125 datagrams 40 ms apart span 5 s: 0-1 s passed, 1-3 s delayed, 3-4 s lost, 4-5 s passed
  // again.
  constexpr int kCount = 125;
  constexpr double kSpacing = 0.04;
  std::vector<double> sentAt(kCount, -1), arrivedAt(kCount, -1);
  const Clock::time_point start = Clock::now();
  // Receives until the given elapsed time and records when each numbered datagram arrived; text
  // that parses outside 0..kCount-1 is ignored.
  auto drain = [&](double until) {
    while (secondsSince(start) < until) {
      if (auto data = receiver.receive(std::max(0.001, until - secondsSince(start)))) {
        int n = std::stoi(std::string(data->begin(), data->end()));
        if (n >= 0 && n < kCount) arrivedAt[n] = secondsSince(start);
      }
    }
  };
  for (int n = 0; n < kCount; ++n) {
    // Draining up to each slot keeps sends on the 40 ms grid and records arrivals in between.
    drain(n * kSpacing);
    std::string text = std::to_string(n);
    sentAt[n] = secondsSince(start);
    ASSERT_TRUE(sender.sendTo(9003, std::vector<std::uint8_t>(text.begin(), text.end())));
  }
  // One more second after the last send leaves room for the last delayed datagrams.
  drain(kCount * kSpacing + 1.0);
  const std::string summary = network.stopImpairment();

  // Datagrams sent near a phase boundary may fall either side of it: left out.
  std::vector<double> passed, delayed;
  int lost = 0, lossPhase = 0;
  for (int n = 0; n < kCount; ++n) {
    const double t = sentAt[n];
    // -1 marks a datagram that never arrived; one sent at 1.52 s and received at 1.71 s gives 190
    // ms.
    const double delayMs = arrivedAt[n] < 0 ? -1 : (arrivedAt[n] - t) * 1000;
    // Only sends at least 0.1 s inside a phase count, so a datagram sent at 1.05 s belongs to
    // none.
    auto within = [&](double from, double to) { return t > from + 0.1 && t < to - 0.1; };
    if (within(0, 1) || within(4, 99)) {
      EXPECT_GE(delayMs, 0) << "datagram " << n << " sent at " << t << " s was lost";
      EXPECT_LT(delayMs, 60) << "datagram " << n << " sent at " << t << " s";
      passed.push_back(delayMs);
    } else if (within(1, 3)) {
      ASSERT_GE(delayMs, 0) << "datagram " << n << " sent at " << t << " s was lost";
      // The schedule gives 100 to 300 ms; the bounds 99 and 360 leave slack for timing.
      EXPECT_GE(delayMs, 99) << "datagram " << n;
      EXPECT_LE(delayMs, 360) << "datagram " << n;
      delayed.push_back(delayMs);
    } else if (within(3, 4)) {
      ++lossPhase;
      if (delayMs < 0) ++lost;
    }
  }
  // The inner windows hold about 45 delayed sends (1.1-2.9 s), about 42 passed ones (0.1-0.9 s and
  // 4.1-4.96 s), and about 20 in the loss window, checked next.
  ASSERT_GE(delayed.size(), 40u);
  ASSERT_GE(passed.size(), 35u);
  EXPECT_EQ(lost, lossPhase) << "datagrams got through the loss phase";
  EXPECT_GE(lossPhase, 18);
  const auto [low, high] = std::minmax_element(delayed.begin(), delayed.end());
  // A spread of at least 100 ms between fastest and slowest shows that jitter was applied.
  EXPECT_GE(*high - *low, 100) << "no jitter: " << *low << ".." << *high << " ms";
  double mean = 0;
  for (double d : delayed) mean += d / static_cast<double>(delayed.size());
  EXPECT_NEAR(mean, 200, 45);

  std::smatch m;
  // Reads the tool's own count for the loss phase: every packet it saw there was dropped, at least
  // as many as this test placed inside the phase.
  ASSERT_TRUE(std::regex_search(summary, m, std::regex(R"(phase 3 loss:1: (\d+) packets, (\d+) dropped)")))
      << summary;
  EXPECT_EQ(m[1], m[2]) << summary;
  EXPECT_GE(std::stoi(m[2]), lossPhase) << summary;
  // All 125 datagrams passed through the tool, and each one got its verdict.
  EXPECT_NE(summary.find("total: 125 packets, 0 verdicts failed"), std::string::npos) << summary;
}

TEST(ImpairmentToolTest, RefusesAScheduleItCannotRead) {
  // A delay without its duration, loss without seconds, an unknown phase, a negative delay and a
  // non-numeric duration: each must end the tool with exit code 2 and "not a phase".
  for (const char* bad : {"delay:200:100", "loss", "pause:3", "delay:-5:0:1", "pass:x"}) {
    ChildProcess tool;
    ASSERT_TRUE(tool.start({VANTORA_NFQ_IMPAIR, bad}));
    EXPECT_EQ(tool.waitExit(deadlineIn(30)).value_or(-1), 2) << bad;
    EXPECT_NE(tool.allStderr().find("not a phase"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace vantora::netview
