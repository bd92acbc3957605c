#include "diagnostics/Diagnostics.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace vantora {
namespace {

constexpr std::string_view kSharedKind = "(other)";

struct Budget {
  DiagnosticStream stream = DiagnosticStream::Out;
  double windowStart = -1e300;
  int printed = 0;
  std::uint64_t leftOut = 0;
};

struct State {
  std::mutex mutex;
  std::function<double()> clock;
  std::map<std::string, Budget, std::less<>> budgets;
  std::atomic<std::uint64_t> dropped{0};
};

State& state() {
  static State* s = new State;  // never destroyed: lines may come from threads at exit
  return *s;
}

double now(const State& s) {
  if (s.clock) return s.clock();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int descriptor(DiagnosticStream stream) {
  return stream == DiagnosticStream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

// Writes the whole line only if the stream can take it now. A pipe or terminal that reports
// room for a write takes at least PIPE_BUF bytes without blocking, and a line is never longer.
// Mutex held: lines never interleave.
void writeNow(State& s, DiagnosticStream stream, std::string_view text) {
  std::FILE* file = stream == DiagnosticStream::Out ? stdout : stderr;
  std::fflush(file);  // keep order with what the program printed through stdio
  const int fd = descriptor(stream);
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1 || (p.revents & POLLOUT) == 0) {
    s.dropped.fetch_add(1);
    return;
  }
  std::string line(text.substr(0, Diagnostics::kMaxLineBytes - 1));
  line += '\n';
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(line.size())) s.dropped.fetch_add(1);
}

void summarize(State& s, std::string_view kind, Budget& budget) {
  if (budget.leftOut == 0) return;
  std::string text = "(" + std::to_string(budget.leftOut) + " more \"" + std::string(kind) + "\" line" +
                     (budget.leftOut == 1 ? "" : "s") + " left out)";
  budget.leftOut = 0;
  writeNow(s, budget.stream, text);
}

void flushLocked(State& s, double t) {
  for (auto& [kind, budget] : s.budgets) {
    if (budget.leftOut != 0 && t - budget.windowStart >= 1.0) summarize(s, kind, budget);
  }
}

}  // namespace

void Diagnostics::line(DiagnosticStream stream, std::string_view kind, std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const double t = now(s);
  flushLocked(s, t);
  auto it = s.budgets.find(kind);
  if (it == s.budgets.end()) {
    std::string_view key = s.budgets.size() < kMaxKinds ? kind : kSharedKind;
    it = s.budgets.try_emplace(std::string(key)).first;
  }
  Budget& budget = it->second;
  budget.stream = stream;
  if (t - budget.windowStart >= 1.0) {
    budget.windowStart = t;
    budget.printed = 0;
  }
  if (budget.printed >= kLinesPerSecond) {
    ++budget.leftOut;
    // Counts still open when the program ends are printed on the way out.
    static const bool atExit = std::atexit([] { Diagnostics::flushSummaries(); }) == 0;
    (void)atExit;
    return;
  }
  ++budget.printed;
  writeNow(s, stream, text);
}

void Diagnostics::write(DiagnosticStream stream, std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  writeNow(s, stream, text);
}

void Diagnostics::flushSummaries() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& [kind, budget] : s.budgets) summarize(s, kind, budget);
}

std::uint64_t Diagnostics::droppedForOutput() { return state().dropped.load(); }

void Diagnostics::setClock(std::function<double()> seconds) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.clock = std::move(seconds);
}

void Diagnostics::reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.budgets.clear();
  s.dropped.store(0);
}

void printLine(std::string_view text) { Diagnostics::line(DiagnosticStream::Out, text, text); }

}  // namespace vantora
