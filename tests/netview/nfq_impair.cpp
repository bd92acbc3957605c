// nfq_impair: holds back or drops the packets that an iptables NFQUEUE rule hands it, on a
// schedule, so that tests meet real delay, jitter and loss in the kernel's path (this kernel
// has no netem). Meant for a private network namespace, e.g.
//   iptables -A OUTPUT -p udp --dport 9003 -j NFQUEUE --queue-num 0
//   nfq_impair --queue 0 pass:8 delay:150:120:12 loss:1.0 pass:10
// Phases run one after the other from the moment the queue is bound ("ready" on stdout), or
// with --from-first-packet from the first packet queued:
//   pass:S               release each packet at once, for S seconds
//   delay:MEAN:JITTER:S  release each after MEAN ± JITTER ms (uniform, never below 0)
//   loss:S               drop every packet
// After the last phase packets pass. The tool ends by itself after --seconds (default 300)
// or on SIGTERM/SIGINT, releasing what it still holds; it prints one summary line per phase.

// The libc socket headers first: linux/netfilter.h then leaves struct in_addr to them.
// clang-format off
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Pass, Delay, Loss };

struct Phase {
  Kind kind = Kind::Pass;
  double meanMs = 0;
  double jitterMs = 0;
  double seconds = 0;
  std::string phaseText;
  // What happened in it.
  int packets = 0;
  int dropped = 0;
  double minDelayMs = 1e9;
  double maxDelayMs = 0;
  double sumDelayMs = 0;
};

std::optional<Phase> parsePhase(const std::string& phaseText) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = phaseText.find(':', start);
    parts.push_back(phaseText.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  auto number = [](const std::string& text) -> std::optional<double> {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || v < 0) return std::nullopt;
    return v;
  };
  Phase p;
  p.phaseText = phaseText;
  if (parts[0] == "pass" && parts.size() == 2) {
    p.kind = Kind::Pass;
  } else if (parts[0] == "loss" && parts.size() == 2) {
    p.kind = Kind::Loss;
  } else if (parts[0] == "delay" && parts.size() == 4) {
    p.kind = Kind::Delay;
    auto mean = number(parts[1]);
    auto jitter = number(parts[2]);
    if (!mean || !jitter) return std::nullopt;
    p.meanMs = *mean;
    p.jitterMs = *jitter;
  } else {
    return std::nullopt;
  }
  auto seconds = number(parts.back());
  if (!seconds) return std::nullopt;
  p.seconds = *seconds;
  return p;
}

struct Held {
  Clock::time_point release;
  std::uint32_t id;
  bool operator>(const Held& other) const { return release > other.release; }
};

struct State {
  std::vector<Phase> phases;
  Phase after;  // what comes after the schedule: pass
  Clock::time_point start;
  bool startAtFirstPacket = false;
  std::mt19937 random{1};
  std::priority_queue<Held, std::vector<Held>, std::greater<>> held;
  nfq_q_handle* queue = nullptr;
  int total = 0;
  int failures = 0;

  Phase& phaseAt(Clock::time_point t) {
    double elapsed = std::chrono::duration<double>(t - start).count();
    for (Phase& p : phases) {
      if (elapsed < p.seconds) return p;
      elapsed -= p.seconds;
    }
    return after;
  }

  void verdict(std::uint32_t id, int what) {
    if (nfq_set_verdict(queue, id, static_cast<std::uint32_t>(what), 0, nullptr) < 0) ++failures;
  }
};

volatile std::sig_atomic_t stopRequested = 0;
extern "C" void onStop(int) { stopRequested = 1; }

int onPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* user) {
  auto* state = static_cast<State*>(user);
  nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
  if (!header) return 0;
  const std::uint32_t id = ntohl(header->packet_id);
  const Clock::time_point now = Clock::now();
  if (state->startAtFirstPacket && state->total == 0) state->start = now;
  Phase& phase = state->phaseAt(now);
  ++phase.packets;
  ++state->total;
  switch (phase.kind) {
    case Kind::Loss:
      ++phase.dropped;
      state->verdict(id, NF_DROP);
      return 0;
    case Kind::Pass:
      state->verdict(id, NF_ACCEPT);
      return 0;
    case Kind::Delay:
      break;
  }
  std::uniform_real_distribution<double> jitter(-phase.jitterMs, phase.jitterMs);
  const double delayMs = std::max(0.0, phase.meanMs + jitter(state->random));
  phase.minDelayMs = std::min(phase.minDelayMs, delayMs);
  phase.maxDelayMs = std::max(phase.maxDelayMs, delayMs);
  phase.sumDelayMs += delayMs;
  state->held.push(
      {now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(delayMs)),
       id});
  return 0;
}

void releaseDue(State& state, bool all) {
  const Clock::time_point now = Clock::now();
  while (!state.held.empty() && (all || state.held.top().release <= now)) {
    state.verdict(state.held.top().id, NF_ACCEPT);
    state.held.pop();
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: nfq_impair [--queue N] [--seconds S] [--seed N] [--from-first-packet] PHASE...\n"
               "  PHASE: pass:S | delay:MEAN_MS:JITTER_MS:S | loss:S\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  int queueNumber = 0;
  double lifetime = 300;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--queue" || arg == "--seconds" || arg == "--seed") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--queue") queueNumber = std::atoi(value.c_str());
      if (arg == "--seconds") lifetime = std::atof(value.c_str());
      if (arg == "--seed") state.random.seed(static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10)));
    } else if (arg == "--from-first-packet") {
      state.startAtFirstPacket = true;
    } else if (auto phase = parsePhase(arg)) {
      state.phases.push_back(*phase);
    } else {
      std::fprintf(stderr, "nfq_impair: not a phase: %s\n", arg.c_str());
      return usage();
    }
  }
  state.after.phaseText = "pass (after the schedule)";

  nfq_handle* handle = nfq_open();
  if (!handle) {
    std::fprintf(stderr, "nfq_impair: cannot open the netfilter queue interface: %s\n", std::strerror(errno));
    return 1;
  }
  state.queue = nfq_create_queue(handle, static_cast<std::uint16_t>(queueNumber), &onPacket, &state);
  if (!state.queue) {
    std::fprintf(stderr, "nfq_impair: cannot bind queue %d: %s\n", queueNumber, std::strerror(errno));
    nfq_close(handle);
    return 1;
  }
  // Only the packet id is needed, not the payload.
  if (nfq_set_mode(state.queue, NFQNL_COPY_META, 0) < 0 || nfq_set_queue_maxlen(state.queue, 4096) < 0) {
    std::fprintf(stderr, "nfq_impair: cannot set up queue %d: %s\n", queueNumber, std::strerror(errno));
    nfq_destroy_queue(state.queue);
    nfq_close(handle);
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = onStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const int fd = nfq_fd(handle);
  state.start = Clock::now();
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(lifetime));
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<char> buffer(65536);
  while (!stopRequested && Clock::now() < end) {
    Clock::time_point wake = std::min(end, Clock::now() + std::chrono::milliseconds(200));
    if (!state.held.empty()) wake = std::min(wake, state.held.top().release);
    auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, waitMs)));
    if (ready > 0) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        nfq_handle_packet(handle, buffer.data(), static_cast<int>(n));
      } else if (n < 0 && errno == ENOBUFS) {
        std::fprintf(stderr, "nfq_impair: the kernel dropped queue messages (ENOBUFS)\n");
      }
    }
    releaseDue(state, false);
  }
  releaseDue(state, true);

  int number = 0;
  for (const Phase& p : state.phases) {
    ++number;
    std::printf("phase %d %s: %d packets", number, p.phaseText.c_str(), p.packets);
    if (p.kind == Kind::Loss) std::printf(", %d dropped", p.dropped);
    if (p.kind == Kind::Delay && p.packets > 0)
      std::printf(", delayed %.0f..%.0f ms (mean %.0f ms)", p.minDelayMs, p.maxDelayMs,
                  p.sumDelayMs / p.packets);
    std::printf("\n");
  }
  std::printf("after the schedule: %d packets\ntotal: %d packets, %d verdicts failed\n", state.after.packets,
              state.total, state.failures);
  std::fflush(stdout);
  nfq_destroy_queue(state.queue);
  nfq_close(handle);
  return state.failures == 0 ? 0 : 1;
}
