// The headless run's status display: status and problem lines as its standard output shows them,
// also when nobody reads that output for a while.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "FullStdout.h"
#include "ScopedDiagnostics.h"
#include "bridge/NetworkQuality.h"
#include "headless/HeadlessRun.h"

namespace vantora {
namespace {

// The same steps for both tests: every kind of line the display prints.
void showSomeProblems(PrintingStatusDisplay& display) {
  display.showProblem("midi", "");  // nothing to clear
  display.showProblem("midi", "MIDI: no MIDI service");
  display.showProblem("midi", "MIDI: no MIDI service");  // unchanged: no second line
  display.showProblem("port", "Not listening: UDP port 9003 is in use by another program");
  display.setConnectionStatus(ConnectionStatus::Ready);
  display.showProblem("midi", "MIDI: the JACK server stopped");
  display.showProblem("midi", "");
  display.showProblem("midi", "");
}

constexpr const char* kPrinted =
    "STATUS: Ready to connect\n"
    "MIDI: no MIDI service\n"
    "Not listening: UDP port 9003 is in use by another program\n"
    "MIDI: the JACK server stopped\n"
    "Resolved: MIDI: the JACK server stopped\n";

TEST(PrintingStatusDisplayTest, ProblemsArePrintedWhenTheyAppearChangeOrClear) {
  test::ScopedDiagnostics diagnostics;
  testing::internal::CaptureStdout();
  {
    PrintingStatusDisplay display;
    showSomeProblems(display);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kPrinted);
}

// The network line from checks at these times.
std::optional<NetworkReading> readingOf(std::initializer_list<double> arrivals) {
  NetworkQuality quality;
  for (double t : arrivals) quality.addCheck(t);
  return quality.reading();
}

TEST(PrintingStatusDisplayTest, TheNetworkLineIsPrintedWhenItAppearsAndAChangeWaitsForItsTurn) {
  test::ScopedDiagnostics diagnostics;
  testing::internal::CaptureStdout();
  {
    PrintingStatusDisplay display;
    const auto steady = readingOf({0.0, 0.5, 1.0, 1.5, 2.0});
    const auto unsteady = readingOf({0.0, 0.5, 1.0, 1.7, 2.0, 2.5});
    ASSERT_TRUE(steady && unsteady);
    display.showNetwork(std::nullopt, "");  // no line yet: nothing
    display.showNetwork(steady, "");
    display.showNetwork(steady, "");  // unchanged: once
    // A change within 5 s of the last line waits; the test's few milliseconds stay well within.
    display.showNetwork(unsteady, "hint");
    display.showNetwork(unsteady, "hint");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "STATUS: Ready to connect\nNetwork: steady, checks every 0.50 s \u00B1 0 ms\n");
}

// Many status changes in one second are all printed: no per-second budget applies to them.
TEST(PrintingStatusDisplayTest, EveryChangeOfStatusIsPrinted) {
  test::ScopedDiagnostics diagnostics;
  testing::internal::CaptureStdout();
  PrintingStatusDisplay display;
  std::string expected = "STATUS: Ready to connect\n";
  for (int i = 0; i < 10; ++i) {
    display.setConnectionStatus(ConnectionStatus::Connected);
    display.setConnectionStatus(ConnectionStatus::Disconnected);
    expected += "STATUS: Connected!\nSTATUS: Disconnected...\n";
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

// Standard output is a full pipe that nobody reads. The main thread must not wait for it
// (it plays the notes), and the lines must come out once the reader is back.
TEST(PrintingStatusDisplayTest, AFullPipeHoldsUpNothingAndTheLinesFollowLater) {
  test::ScopedDiagnostics diagnostics;
  test::FullStdout stdoutFull;
  ASSERT_TRUE(stdoutFull.ok());
  auto shown = std::async(std::launch::async, [] {
    PrintingStatusDisplay display;
    showSomeProblems(display);
  });
  const bool returned = shown.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The reader comes back (this also frees a display that waited).
  const std::string out = stdoutFull.readUntil("Resolved: MIDI: the JACK server stopped\n");
  shown.wait();

  EXPECT_TRUE(returned) << "the status display waited for the full pipe";
  EXPECT_EQ(out, kPrinted);
}

TEST(PrintingStatusDisplayTest, AStatusIsPrintedOnlyWhenItChanges) {
  test::ScopedDiagnostics diagnostics;
  testing::internal::CaptureStdout();
  {
    PrintingStatusDisplay display;
    for (ConnectionStatus status :
         {ConnectionStatus::Connected, ConnectionStatus::Connected, ConnectionStatus::Disconnected,
          ConnectionStatus::Disconnected, ConnectionStatus::Connected}) {
      display.setConnectionStatus(status);
    }
    EXPECT_EQ(display.shown(), ConnectionStatus::Connected);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "STATUS: Ready to connect\n"
            "STATUS: Connected!\n"
            "STATUS: Disconnected...\n"
            "STATUS: Connected!\n");
}

}  // namespace
}  // namespace vantora
