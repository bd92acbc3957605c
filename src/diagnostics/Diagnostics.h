#pragma once
// The one sink for the program's diagnostic lines on standard output and standard error.
//
// Much of what these lines report comes from the network, so a sender decides how many there
// are. Two rules keep that harmless:
// - each kind of line prints at most kLinesPerSecond times a second; the rest are counted and
//   one line says how many were left out;
// - no caller ever waits on the output, so the main thread never stalls behind a full pipe:
//   a budgeted line the stream cannot take at once is dropped (and counted); a line without a
//   budget (status, problems) waits in a bounded queue that a writer thread empties as the
//   reader makes room, and only lines beyond that queue are dropped, with one line saying how
//   many.

#include <cstdint>
#include <functional>
#include <string_view>

namespace vantora {

enum class DiagnosticStream { Out, Err };

class Diagnostics {
 public:
  Diagnostics() = delete;

  static constexpr int kLinesPerSecond = 5;           // per kind
  static constexpr std::size_t kMaxLineBytes = 2048;  // longer lines are cut (fits one atomic pipe write)
  static constexpr std::size_t kMaxKinds = 64;        // beyond that, kinds share one budget
  static constexpr std::size_t kQueuedLines = 256;    // per stream, waiting for a full pipe

  // One line (a newline is added) of the given kind. The kind is a short fixed label; lines whose
  // text varies with their input must name their kind, so the input cannot make new budgets.
  static void line(DiagnosticStream stream, std::string_view kind, std::string_view text);
  // One line without a budget, for lines that must not be lost to one (a few at start, one per
  // change of state). Never waits on the output: while the stream is full the line waits in
  // the queue, in order; a line that finds the queue full is dropped and counted, and
  // "(N lines dropped while standard output was full)" follows once there is room again.
  static void write(DiagnosticStream stream, std::string_view text);
  // Prints every "left out" count now. Counts of a second that has passed are also printed
  // before the next line of any kind, and whatever is left when the process exits.
  static void flushSummaries();

  // Lines dropped because the stream could not take them (any thread). Lines still queued are
  // not counted.
  static std::uint64_t droppedForOutput();

  // Tests: a clock in seconds (empty: the steady clock), and a clean slate of budgets and counts.
  static void setClock(std::function<double()> seconds);
  static void reset();
};

// A fixed text on standard output; the text is its own kind.
void printLine(std::string_view text);

}  // namespace vantora
