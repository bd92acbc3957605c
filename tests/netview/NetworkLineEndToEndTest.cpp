// The headless program behind a real impaired network: a controller in this test sends an
// init and then a check every 0.5 s to port 9003; the kernel hands them to nfq_impair, which
// passes, delays with jitter, and drops them on a schedule. The program's standard output
// must tell each phase with its own line, at most one every 5 s.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ImpairedNetwork.h"

namespace vantora::netview {
namespace {

using Bytes = std::vector<std::uint8_t>;

void putPadded(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  do out.push_back(0);
  while (out.size() % 4 != 0);
}

// An OSC message with string arguments only, encoded here so the test trusts no code under test.
Bytes osc(const std::string& address, const std::vector<std::string>& strings = {}) {
  Bytes out;
  putPadded(out, address);
  putPadded(out, "," + std::string(strings.size(), 's'));
  for (const auto& s : strings) putPadded(out, s);
  return out;
}

struct Line {
  double at;  // seconds since the init
  std::string text;
};

TEST(NetworkLineEndToEndTest, EachImpairmentShowsItsOwnLine) {
  ImpairedNetwork network;
  std::string why;
  ASSERT_TRUE(network.enter(why)) << why;
  Udp controller(9002);  // the program's replies land here; nobody needs to read them
  Udp sender(0);
  ASSERT_TRUE(controller.ok() && sender.ok());

  // Seconds from the init:  0-8 untouched, 8-20 delayed 150 ± 120 ms, 20-23.25 untouched,
  // 23.25-24.25 lost (the checks at 23.5 and 24.0: a 1.5 s gap), 24.25-32.25 untouched,
  // 32.25-35.75 lost (long enough to read as disconnected), then untouched. Boundaries sit
  // between checks, so no check lands on one.
  ASSERT_TRUE(network.startImpairment(
      {"pass:8", "delay:150:120:12", "pass:3.25", "loss:1", "pass:8", "loss:3.5", "pass:30"}, why))
      << why;

  // No MIDI service here: the program says so and goes on with the connection and relaying.
  const auto runtime =
      std::filesystem::temp_directory_path() / ("vantora-netline-" + std::to_string(::getpid()));
  std::filesystem::create_directories(runtime);
  const auto suppressions =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "shell" / "lsan-program.supp";
  ChildProcess program;
  ASSERT_TRUE(program.start(
      {VANTORA_PROGRAM, "--headless"},
      {"JACK_DEFAULT_SERVER=vantora_netline_absent", "JACK_NO_START_SERVER=1",
       "XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + runtime.string(),
       "ASAN_OPTIONS=fast_unwind_on_malloc=0", "LSAN_OPTIONS=suppressions=" + suppressions.string()}));
  ASSERT_EQ(program.nextLine(deadlineIn(30)).value_or("<nothing>"), "STATUS: Ready to connect")
      << program.allStderr();

  constexpr double kCheckSpacing = 0.5;
  constexpr double kRunSeconds = 47.0;
  std::vector<Line> lines;
  const Clock::time_point start = Clock::now();
  auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  // The status line comes before the program listens: the init is repeated until answered.
  // The impairment's schedule starts with the first one.
  bool answered = false;
  for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
    ASSERT_TRUE(sender.sendTo(9003, osc("/travonel/init/network", {"127.0.0.1"})));
    answered = controller.receive(0.1).has_value();
  }
  ASSERT_TRUE(answered) << "no answer to the init: " << program.allStderr();
  for (int n = 1; n * kCheckSpacing <= kRunSeconds; ++n) {
    const auto due =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n * kCheckSpacing));
    if (Clock::now() > due) continue;  // the handshake took that slot
    while (Clock::now() < due) {
      if (auto line = program.nextLine(due)) lines.push_back({since(), *line});
    }
    ASSERT_TRUE(sender.sendTo(9003, osc("/travonel/check/network")));
  }
  while (auto line = program.nextLine(deadlineIn(1.0))) lines.push_back({since(), *line});
  const std::string summary = network.stopImpairment();
  program.sendSignal(SIGTERM);
  EXPECT_EQ(program.waitExit(deadlineIn(30)).value_or(-1), 0) << program.allStderr();
  std::filesystem::remove_all(runtime);

  std::string transcript;
  for (const Line& l : lines) transcript += std::to_string(l.at).substr(0, 6) + "  " + l.text + "\n";
  transcript += "--- nfq_impair:\n" + summary;
  SCOPED_TRACE(transcript);
  std::printf("%s", transcript.c_str());  // what the program showed against what was applied

  const std::regex steady(R"(Network: steady, checks every 0\.50 s \xC2\xB1 (\d+) ms)");
  const std::regex unsteady(R"(Network: unsteady, delays up to (\d+) ms)");
  const std::regex dropOuts(R"(Network: drop-outs, longest gap (\d+\.\d) s)");
  std::smatch m;

  // Walk the transcript in order through the phases.
  std::size_t i = 0;
  auto findFrom = [&](auto matches) {
    while (i < lines.size() && !matches(lines[i].text)) ++i;
    return i < lines.size();
  };
  auto isNetworkLine = [](const std::string& text) { return text.starts_with("Network: "); };

  // 1. Untouched: steady, once five checks are in (the fifth comes at 2.0 s).
  ASSERT_TRUE(findFrom(isNetworkLine)) << "no network line at all";
  ASSERT_TRUE(std::regex_match(lines[i].text, m, steady)) << lines[i].text;
  EXPECT_LE(std::stoi(m[1]), 20);
  EXPECT_GE(lines[i].at, 2.0);
  EXPECT_LT(lines[i].at, 8.0);

  // 2. Delay with jitter: unsteady. The figure is at most the largest delay applied (270 ms):
  //    the first delayed check is late by all of its delay, later ones by the difference of two
  //    delays (up to 2 x 120 ms; the 95th percentile of that lies around 185 ms).
  ASSERT_TRUE(findFrom([&](const std::string& t) { return std::regex_match(t, m, unsteady); }));
  EXPECT_GE(lines[i].at, 8.0);
  EXPECT_LT(lines[i].at, 23.25);
  int figure = std::stoi(m[1]);
  EXPECT_GE(figure, 60);
  EXPECT_LE(figure, 290);

  // 3. One second of loss: drop-outs, and the gap is the 1.5 s between the checks that came.
  ASSERT_TRUE(findFrom([&](const std::string& t) { return std::regex_match(t, m, dropOuts); }));
  EXPECT_GE(lines[i].at, 24.5);
  EXPECT_LT(lines[i].at, 32.25);
  const double gap = std::stod(m[1]);
  EXPECT_GE(gap, 1.4);
  EXPECT_LE(gap, 1.6);

  // 4. Three and a half seconds of loss: disconnected; the line is removed, and when checks
  //    come again a new window begins: steady, not the old drop-outs.
  ASSERT_TRUE(findFrom([](const std::string& t) { return t == "STATUS: Disconnected..."; }));
  ASSERT_TRUE(findFrom([](const std::string& t) { return t == "STATUS: Connected!"; }));
  ASSERT_TRUE(findFrom(isNetworkLine)) << "no network line after the reconnection";
  EXPECT_TRUE(std::regex_match(lines[i].text, m, steady)) << lines[i].text;

  // Never two network lines within 5 s (what the test reads comes at most a few ms late).
  double last = -100;
  for (const Line& l : lines) {
    if (!isNetworkLine(l.text)) continue;
    EXPECT_GE(l.at - last, 4.9) << l.text;
    last = l.at;
  }
}

}  // namespace
}  // namespace vantora::netview
