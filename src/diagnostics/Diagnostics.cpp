#include "diagnostics/Diagnostics.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "diagnostics/SignalsHeld.h"

namespace vantora {
namespace {

constexpr std::string_view kSharedKind = "(other)";

struct Budget {
  DiagnosticStream stream = DiagnosticStream::Out;
  double windowStart = -1e300;
  int printed = 0;
  std::uint64_t leftOut = 0;
};

// Lines without a budget that the stream could not take yet, oldest first.
struct Backlog {
  std::deque<std::string> lines;  // each ends in its newline
  std::uint64_t dropped = 0;      // found the queue full since the last note
};

struct State {
  std::mutex mutex;
  std::condition_variable queued;
  bool writerStarted = false;
  std::function<double()> clock;
  std::map<std::string, Budget, std::less<>> budgets;
  std::array<Backlog, 2> backlogs;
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

std::size_t index(DiagnosticStream stream) { return stream == DiagnosticStream::Out ? 0 : 1; }

int descriptor(std::size_t stream) { return stream == 0 ? STDOUT_FILENO : STDERR_FILENO; }

std::string withNewline(std::string_view text) {
  std::string line(text.substr(0, Diagnostics::kMaxLineBytes - 1));
  line += '\n';
  return line;
}

bool writable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 1 && (p.revents & POLLOUT) != 0;
}

// Writes the whole line only if the stream can take it now. A pipe or terminal that reports
// room for a write takes at least PIPE_BUF bytes without blocking, and a line is never longer.
// Mutex held: lines never interleave. False when nothing was written.
bool writeNow(std::size_t stream, const std::string& line) {
  const int fd = descriptor(stream);
  if (!writable(fd)) return false;
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(line.size());
}

std::string droppedNote(std::size_t stream, std::uint64_t count) {
  return "(" + std::to_string(count) + " line" + (count == 1 ? "" : "s") + " dropped while standard " +
         (stream == 0 ? "output" : "error") + " was full)\n";
}

// Mutex held: writes what the stream takes now, oldest first, then the count of the lines
// that found the queue full. Returns whether anything is left.
bool drain(std::size_t stream, Backlog& backlog) {
  while (!backlog.lines.empty()) {
    if (!writeNow(stream, backlog.lines.front())) return true;
    backlog.lines.pop_front();
  }
  if (backlog.dropped != 0) {
    if (!writeNow(stream, droppedNote(stream, backlog.dropped))) return true;
    backlog.dropped = 0;
  }
  return false;
}

bool anyWaiting(const State& s) {
  for (const Backlog& b : s.backlogs)
    if (!b.lines.empty() || b.dropped != 0) return true;
  return false;
}

// The writer waits for room on the streams that have lines waiting. It never ends: a line may
// be queued until the process exits.
void runWriter(State& s) {
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.queued.wait(lock, [&] { return anyWaiting(s); });
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    for (std::size_t i = 0; i < s.backlogs.size(); ++i) {
      if (!s.backlogs[i].lines.empty() || s.backlogs[i].dropped != 0)
        fds[n++] = pollfd{descriptor(i), POLLOUT, 0};
    }
    lock.unlock();
    // A bounded wait: a line queued meanwhile for the other stream is seen soon enough.
    ::poll(fds.data(), n, 200);
    lock.lock();
    for (std::size_t i = 0; i < s.backlogs.size(); ++i) {
      Backlog& backlog = s.backlogs[i];
      if (!drain(i, backlog)) continue;
      bool readerGone = false;
      for (nfds_t k = 0; k < n; ++k)
        if (fds[k].fd == descriptor(i) && (fds[k].revents & (POLLERR | POLLNVAL)) != 0) readerGone = true;
      if (readerGone) {
        // Nothing will ever take these: forget them rather than spin.
        s.dropped.fetch_add(backlog.lines.size());
        backlog.lines.clear();
        backlog.dropped = 0;
      }
    }
  }
}

// Mutex held. A line without a budget: now if the stream takes it and nothing waits before it,
// else at the back of the queue.
void keep(State& s, std::size_t stream, std::string line) {
  Backlog& backlog = s.backlogs[stream];
  if (!drain(stream, backlog) && writeNow(stream, line)) return;
  if (backlog.lines.size() >= Diagnostics::kQueuedLines) {
    ++backlog.dropped;
    s.dropped.fetch_add(1);
    return;
  }
  backlog.lines.push_back(std::move(line));
  if (!s.writerStarted) {
    SignalsHeld held;
    try {
      std::thread([&s] { runWriter(s); }).detach();
      s.writerStarted = true;
    } catch (const std::system_error&) {
      // No thread to be had: the queue is still tried on every later line.
    }
  }
  s.queued.notify_one();
}

// Mutex held. Lines that wait go first; a budgeted line that cannot go now is dropped.
void writeOrDrop(State& s, DiagnosticStream stream, std::string_view text) {
  const std::size_t i = index(stream);
  if (drain(i, s.backlogs[i]) || !writeNow(i, withNewline(text))) s.dropped.fetch_add(1);
}

void summarize(State& s, std::string_view kind, Budget& budget) {
  if (budget.leftOut == 0) return;
  std::string text = "(" + std::to_string(budget.leftOut) + " more \"" + std::string(kind) + "\" line" +
                     (budget.leftOut == 1 ? "" : "s") + " left out)";
  budget.leftOut = 0;
  writeOrDrop(s, budget.stream, text);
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
  writeOrDrop(s, stream, text);
}

void Diagnostics::write(DiagnosticStream stream, std::string_view text) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  keep(s, index(stream), withNewline(text));
}

void Diagnostics::flushSummaries() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (std::size_t i = 0; i < s.backlogs.size(); ++i) drain(i, s.backlogs[i]);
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
  for (Backlog& b : s.backlogs) b = Backlog{};
  s.dropped.store(0);
}

void printLine(std::string_view text) { Diagnostics::line(DiagnosticStream::Out, text, text); }

}  // namespace vantora
