#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "FullStdout.h"
#include "diagnostics/Diagnostics.h"

namespace vantora {
namespace {

// A fixed clock the test moves by hand, and a clean sink around each test.
class DiagnosticsTest : public testing::Test {
 protected:
  void SetUp() override {
    Diagnostics::reset();
    Diagnostics::setClock([this] { return now_; });
  }
  void TearDown() override {
    Diagnostics::setClock({});
    Diagnostics::reset();
  }
  double now_ = 100.0;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(DiagnosticsTest, EachKindPrintsAFewLinesASecondThenSaysHowManyWereLeftOut) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 9200; ++i) printLine("unknown osc type");
  printLine("OSCPacket is too large. Must be smaller than 9200 bytes");  // another kind keeps its own budget
  now_ += 1.0;
  printLine(
      "OSCPacket is too large. Must be smaller than 9200 bytes");  // the next second: the count comes first
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(count(out, "unknown osc type\n"), static_cast<std::size_t>(Diagnostics::kLinesPerSecond));
  EXPECT_EQ(count(out, "Must be smaller than 9200 bytes\n"), 2u);
  const std::string summary = "(" + std::to_string(9200 - Diagnostics::kLinesPerSecond) +
                              " more \"unknown osc type\" lines left out)\n";
  EXPECT_EQ(count(out, summary), 1u) << out;
  EXPECT_LT(out.find(summary), out.rfind("Must be smaller"));
}

TEST_F(DiagnosticsTest, TheBudgetComesBackEverySecondAndSummariesFlushOnRequest) {
  testing::internal::CaptureStderr();
  for (int second = 0; second < 3; ++second) {
    for (int i = 0; i < 7; ++i) Diagnostics::line(DiagnosticStream::Err, "rejection", "line");
    now_ += 1.0;
  }
  Diagnostics::flushSummaries();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "line\n"), 3u * Diagnostics::kLinesPerSecond);
  EXPECT_EQ(count(err, "(2 more \"rejection\" lines left out)\n"), 3u) << err;
}

TEST_F(DiagnosticsTest, LinesOfVaryingTextShareTheBudgetOfTheirKind) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i)
    Diagnostics::line(DiagnosticStream::Err, "invalid address",
                      "\"/x" + std::to_string(i) + "\" is an invalid address");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "is an invalid address\n"), static_cast<std::size_t>(Diagnostics::kLinesPerSecond));
}

TEST_F(DiagnosticsTest, ALineIsCutToTheMaximumLength) {
  testing::internal::CaptureStdout();
  printLine(std::string(100000, 'x'));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.size(), Diagnostics::kMaxLineBytes);
  EXPECT_EQ(out.back(), '\n');
}

// Standard output is a pipe that nobody reads. Printing must return at once and drop the line
// instead of waiting for room that never comes.
TEST_F(DiagnosticsTest, AFullOutputDropsLinesInsteadOfBlocking) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  // Fill the pipe completely.
  const std::string chunk(4096, 'y');
  while (write(fds[1], chunk.data(), chunk.size()) > 0) {
  }
  int smallChunk = 1;
  while (write(fds[1], "z", smallChunk) > 0) {
  }
  // The program's own descriptor is blocking, as a shell's pipe would be.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
  const int savedOut = dup(STDOUT_FILENO);
  ASSERT_GE(savedOut, 0);
  ASSERT_GE(dup2(fds[1], STDOUT_FILENO), 0);

  std::thread printer([] {
    for (int kind = 0; kind < 10; ++kind) printLine("kind " + std::to_string(kind));
  });
  printer.join();  // a blocking write would hang here and the test would time out
  const std::uint64_t dropped = Diagnostics::droppedForOutput();

  dup2(savedOut, STDOUT_FILENO);
  close(savedOut);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(dropped, 10u);
}

// Standard output is a pipe that nobody reads for a while. Lines without a budget (status,
// problems) must neither hold up the caller nor be lost: they wait, in order, and come out once
// the reader makes room; only those beyond the queue are dropped, and one line counts them.
TEST_F(DiagnosticsTest, LinesWithoutABudgetWaitForAFullPipeAndTheSurplusIsCounted) {
  test::FullStdout stdoutFull;
  ASSERT_TRUE(stdoutFull.ok());
  const std::size_t total = Diagnostics::kQueuedLines + 44;
  std::thread caller([total] {
    for (std::size_t i = 0; i < total; ++i)
      Diagnostics::write(DiagnosticStream::Out, "STATUS " + std::to_string(i));
    printLine("a budgeted line behind them");  // cannot go now: dropped, not queued
  });
  caller.join();  // a blocking write would hang here and the test would time out
  const std::uint64_t droppedAtOnce = Diagnostics::droppedForOutput();
  // The reader comes back: what it reads after the filler is what waited, in order.
  const std::string last = "(44 lines dropped while standard output was full)\n";
  const std::string out = stdoutFull.readUntil(last);

  EXPECT_EQ(droppedAtOnce, 44u + 1u);
  std::string expected;
  for (std::size_t i = 0; i < Diagnostics::kQueuedLines; ++i)
    expected += "STATUS " + std::to_string(i) + "\n";
  EXPECT_EQ(out, expected + last);
}

}  // namespace
}  // namespace vantora
