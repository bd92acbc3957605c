// vantora_load: drives the running program over loopback at a fixed message rate and measures what
// comes out. Relayed messages go to the controller port and are read back where the local peer
// listens; note-on messages (optional mix) are read back from the virtual MIDI source through JACK.
// The same load then runs through a bare recvfrom->sendto forwarder in this process, so the figures
// can be read as ratios on a noisy machine.

#include <sys/prctl.h>

#include <cinttypes>
#include <cmath>
#include <memory>
#include <thread>

#include "LoadSupport.h"

using namespace vantora::load;

namespace {

// Each relayed message carries four ints under this address: the run id, the sequence number, and
// the high and low 32 bits of the monotonic send time in nanoseconds.
constexpr const char* kRelayAddress = "/live/track/volume";
// Only waitRelayReady sends this address; receiveRelay recognises it by its leading bytes and does
// not count it as garbled.
constexpr const char* kProbeAddress = "/vantora_load/probe";
// 16 channels × 128 notes × 127 velocities = 260096 distinct note-on ids; note-on k uses id k
// modulo this, and receiveMidi unwraps the id back to k.
constexpr std::uint32_t kMidiIdPeriod = 16 * 128 * 127;

const char* kUsage =
    "usage: vantora_load [options]\n"
    "  --rate N            messages per second (default 20000)\n"
    "  --duration S        seconds of load per path (default 10)\n"
    "  --warmup S          unmeasured seconds before the bridge run (default 1)\n"
    "  --pid PID           the program, for CPU time and resident memory from /proc\n"
    "  --target PORT       the program's controller port (default 9003)\n"
    "  --peer PORT         where the program relays to; bound by this tool (default 9004)\n"
    "  --midi-fraction F   share of note-on messages in the bridge load, 0..1 (default 0)\n"
    "  --no-bare           skip the bare forwarder run\n"
    "  --bare-receive-buffer BYTES  SO_RCVBUF of the bare forwarder (default: the system default)\n"
    "  --no-bridge         only the bare forwarder run (no program needed)\n"
    "  --wait-ready S      wait up to S seconds for the relay to answer a probe (default 20)\n"
    "  --drain-ms MS       how long to wait for stragglers after the last send (default 2000)\n"
    "  --rss-every S       print a memory/CPU line every S seconds during the bridge run (default 10)\n"
    "  --check             exit 1 unless nothing was lost or garbled, the program is alive and its\n"
    "                      resident memory grew by at most --max-rss-growth-mb (default 64)\n"
    "  --enforce-targets   also exit 1 when a speed target is missed (p99 < 1 ms, p50 <= 2x bare)\n";

// Counters of one path; sent holds only the relay messages, since note-on messages are counted in
// MidiResult.
struct PathResult {
  std::string name;
  std::uint64_t sent = 0;
  std::uint64_t delivered = 0;
  std::uint64_t garbled = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t outOfOrder = 0;
  std::uint64_t sendFailures = 0;
  LatencySummary latency;
  double seconds = 0;
  // -1 means not measured, which printRow shows as "-".
  double cpuSeconds = -1;     // of the program (bridge) or the forwarder thread (bare)
  LatencySummary senderLate;  // how far behind its schedule this tool sent: a busy machine shows here
  // receiveRelay counts each in-range seq once and stops at the expected count, so delivered never
  // exceeds sent and the subtraction does not wrap.
  std::uint64_t lost() const { return sent - delivered; }
};

struct MidiResult {
  std::uint64_t sent = 0;
  std::uint64_t delivered = 0;
  std::uint64_t garbled = 0;
  std::uint64_t outOfOrder = 0;
  LatencySummary latency;
  std::uint64_t lost() const { return sent - delivered; }
};

// Example: sentNs 5'000'000'000 is sent as hi 1, lo 705032704; receiveRelay joins them back with
// (hi << 32) | lo.
Bytes relayMessage(std::int32_t runId, std::uint32_t seq, std::int64_t sentNs) {
  const auto ts = static_cast<std::uint64_t>(sentNs);
  return OscWriter::intMessage(
      kRelayAddress,
      {runId, static_cast<std::int32_t>(seq), static_cast<std::int32_t>(static_cast<std::uint32_t>(ts >> 32)),
       static_cast<std::int32_t>(static_cast<std::uint32_t>(ts))});
}

// Big-endian, as OSC lays out its int32 arguments.
std::int32_t readInt(const std::uint8_t* p) {
  return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
}

// Note-on k: channel, note and velocity (1..127) spell out k modulo kMidiIdPeriod.
Bytes noteOnMessage(std::uint64_t k) {
  // Example: k 3000 gives channel 8, note 59 (3000/16 = 187, and 187 % 128 = 59), velocity 2;
  // receiveMidi computes 8 + 16·59 + 2048·1 = 3000.
  const auto id = static_cast<std::uint32_t>(k % kMidiIdPeriod);
  const std::int32_t channel = static_cast<std::int32_t>(id % 16);
  const std::int32_t note = static_cast<std::int32_t>((id / 16) % 128);
  // id / 2048 is at most 126, so velocity stays within 1..127 and is never 0.
  const std::int32_t velocity = static_cast<std::int32_t>(1 + id / 2048);
  return OscWriter::intMessage("/live/midi/note_on", {channel, note, velocity});
}

// Slot i is a note-on when floor((i+1)·f) steps past floor(i·f). This spreads exactly floor(n·f)
// note-ons evenly over n slots; with f 0.25, slots 3, 7, 11 and so on are note-ons.
bool isMidiSlot(std::uint64_t i, double fraction) {
  if (fraction <= 0) return false;
  return std::floor(static_cast<double>(i + 1) * fraction) > std::floor(static_cast<double>(i) * fraction);
}

// Sends the probe until it comes back; the relay is then up end to end.
bool waitRelayReady(const UdpSocket& sender, std::uint16_t target, const UdpSocket& peer, double seconds) {
  // The probe's exact bytes are what the loop below looks for on the peer socket.
  const Bytes probe = OscWriter::intMessage(kProbeAddress, {1});
  const std::int64_t deadline = monotonicNs() + static_cast<std::int64_t>(seconds * 1e9);
  std::vector<std::uint8_t> buffer(65536);
  // The probe is resent every 200 ms until it comes back or the deadline passes.
  while (monotonicNs() < deadline) {
    sender.sendTo(target, probe);
    const std::int64_t until = monotonicNs() + 200'000'000;
    while (monotonicNs() < until) {
      ssize_t n = peer.receive(buffer.data(), buffer.size(), 50);
      // Only a byte-for-byte copy of the probe counts; leftover relays of earlier runs are read
      // and ignored.
      if (n == static_cast<ssize_t>(probe.size()) && std::equal(probe.begin(), probe.end(), buffer.begin())) {
        // Let stragglers of earlier probes arrive, then drop them.
        sleepMs(100);
        // A zero timeout empties the socket without waiting.
        while (peer.receive(buffer.data(), buffer.size(), 0) > 0) {
        }
        return true;
      }
    }
  }
  return false;
}

// One paced run: a sender thread, a relay receiver thread and an optional MIDI receiver thread,
// sharing the atomics below. The calling thread traces the program until the sender finishes.
class LoadRun {
 public:
  LoadRun(double rate, double seconds, double midiFraction, int drainMs)
      : rate_(rate), seconds_(seconds), midiFraction_(midiFraction), drainMs_(drainMs) {}

  // Paces rate messages per second at the target and collects the relayed ones at peer.
  // midi (may be null) reads the note-on share.
  void run(const std::string& name, std::int32_t runId, const UdpSocket& sender, std::uint16_t target,
           const UdpSocket& peer, JackMidiReader* midi, int pid, double rssEvery, PathResult& out,
           MidiResult& midiOut) {
    // Example: 20000 msg/s for 10 s gives 200000 slots.
    const auto total = static_cast<std::uint64_t>(std::llround(rate_ * seconds_));
    std::uint64_t midiTotal = 0;
    // The same predicate the sender uses, so the counts given to the receivers match what is sent.
    for (std::uint64_t i = 0; i < total; ++i) midiTotal += isMidiSlot(i, midiFraction_) ? 1 : 0;
    const std::uint64_t relayTotal = total - midiTotal;
    // One send time per note-on, indexed by k; at least one element so the array always exists.
    midiSentNs_ = std::make_unique<std::atomic<std::int64_t>[]>(std::max<std::uint64_t>(midiTotal, 1));
    // Shared state is reset so that draining and the trace read this run's values.
    senderDone_.store(false);
    senderDoneNs_.store(0);
    relaySent_.store(0);
    midiSent_.store(0);

    out = PathResult{};
    out.name = name;
    midiOut = MidiResult{};
    // Truncated: at 20000 msg/s the period is 50000 ns.
    const std::int64_t periodNs = static_cast<std::int64_t>(1e9 / rate_);
    // Starting 20 ms ahead gives the threads time to start before the first slot is due.
    const std::int64_t start = monotonicNs() + 20'000'000;
    // The scheduled end, from which draining counts the drain time.
    const std::int64_t end = start + static_cast<std::int64_t>(seconds_ * 1e9);

    // The lambdas capture locals by reference; every thread is joined before run returns.
    std::thread receiver([&] { receiveRelay(runId, peer, relayTotal, end, out); });
    std::thread midiReader;
    // The MIDI reader thread starts only when a reader is given and there are note-ons to expect.
    if (midi != nullptr && midiTotal > 0) {
      midiReader = std::thread([&] { receiveMidi(*midi, midiTotal, end, midiOut); });
    }
    std::thread senderThread([&] {
      // A 1 ns timer slack keeps this thread's absolute sleeps close to their due times.
      prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
      std::uint64_t seq = 0, k = 0, failures = 0;
      std::vector<std::int64_t> late;
      // Reserved up front so that the pacing loop never allocates.
      late.reserve(total);
      for (std::uint64_t i = 0; i < total; ++i) {
        // Each due time is computed from start, not from the previous send, so lateness does not
        // pile up as drift.
        const std::int64_t due = start + static_cast<std::int64_t>(i) * periodNs;
        sleepUntilNs(due);
        late.push_back(monotonicNs() - due);
        if (isMidiSlot(i, midiFraction_)) {
          const Bytes msg = noteOnMessage(k);
          // Published before the send: the note may come back before this thread runs again.
          midiSentNs_[k].store(monotonicNs(), std::memory_order_release);
          // The count is stored after its send time; receiveMidi reads the count with acquire
          // before it reads midiSentNs_[k].
          midiSent_.store(k + 1, std::memory_order_release);
          if (!sender.sendTo(target, msg)) ++failures;
          ++k;
        } else {
          // The send time is taken just before the send, so the measured latency includes the
          // sendto call.
          const Bytes msg = relayMessage(runId, static_cast<std::uint32_t>(seq), monotonicNs());
          if (!sender.sendTo(target, msg)) ++failures;
          ++seq;
          // Read only by the trace line.
          relaySent_.store(seq, std::memory_order_release);
        }
      }
      // Written by the sender thread; run reads out only after joining it.
      out.sendFailures = failures;
      out.senderLate = summarize(std::move(late));
      // The done time is stored before the flag, so draining never sees the flag set with a stale
      // time.
      senderDoneNs_.store(monotonicNs(), std::memory_order_release);
      senderDone_.store(true, std::memory_order_release);
    });

    // Memory and CPU trace of the program while the load runs.
    const ProcSample first = sampleProcess(pid);
    // The first trace line falls one rssEvery after the start; the bare and warm-up runs pass 0
    // and print none.
    std::int64_t nextTrace = start + static_cast<std::int64_t>(rssEvery * 1e9);
    // This loop polls every 100 ms until the sender finishes.
    while (!senderDone_.load(std::memory_order_acquire)) {
      sleepMs(100);
      if (pid > 0 && rssEvery > 0 && monotonicNs() >= nextTrace) {
        ProcSample s = sampleProcess(pid);
        std::printf("  [%s] t=%5.0fs  sent=%" PRIu64 "  program %s  rss=%ld kB  cpu=%.2fs\n", name.c_str(),
                    static_cast<double>(monotonicNs() - start) / 1e9, relaySent_.load() + midiSent_.load(),
                    s.alive ? "alive" : "GONE", s.rssKb, s.cpuSeconds);
        std::fflush(stdout);
        // Advancing by a fixed step keeps the trace on a grid measured from start.
        nextTrace += static_cast<std::int64_t>(rssEvery * 1e9);
      }
    }
    // The receivers end when everything has arrived or draining gives up, so they are joined after
    // the sender.
    senderThread.join();
    receiver.join();
    if (midiReader.joinable()) midiReader.join();
    const ProcSample last = sampleProcess(pid);
    out.sent = relayTotal;
    out.seconds = seconds_;
    // CPU time is reported only when the program was alive at both samples.
    if (pid > 0 && first.alive && last.alive) out.cpuSeconds = last.cpuSeconds - first.cpuSeconds;
    midiOut.sent = midiTotal;
  }

 private:
  // Stragglers are waited for drainMs after the later of the scheduled end and the last send: on a
  // busy machine this tool itself may finish sending late.
  bool draining(std::int64_t end) const {
    // Example: with a 2000 ms drain and the sender finishing 500 ms after end, draining lasts
    // until end + 2500 ms.
    const std::int64_t now = monotonicNs();
    const std::int64_t drain = std::int64_t{drainMs_} * 1'000'000;
    if (now < end + drain) return true;
    // While the sender is still running, draining never ends.
    if (!senderDone_.load(std::memory_order_acquire)) return true;
    return now < senderDoneNs_.load(std::memory_order_acquire) + drain;
  }

  void receiveRelay(std::int32_t runId, const UdpSocket& peer, std::uint64_t expected, std::int64_t end,
                    PathResult& out) {
    // One flag per sequence number, used to spot duplicates.
    std::vector<std::uint8_t> got(expected, 0);
    std::vector<std::int64_t> latencies;
    latencies.reserve(expected);
    std::vector<std::uint8_t> buffer(65536);
    // Every message of this run has this size and these bytes up to the last 12, which hold seq,
    // hi and lo.
    const Bytes head = relayMessage(runId, 0, 0);  // address, tags and run id are fixed
    // The run id sits in the last 4 bytes of the fixed prefix.
    const std::size_t fixedPrefix = head.size() - 12;
    std::int64_t lastSeq = -1;
    std::uint64_t delivered = 0;
    while (delivered < expected && draining(end)) {
      // The 20 ms timeout makes the loop recheck draining even when nothing arrives.
      ssize_t n = peer.receive(buffer.data(), buffer.size(), 20);
      if (n <= 0) continue;
      const std::int64_t now = monotonicNs();
      if (static_cast<std::size_t>(n) != head.size() ||
          !std::equal(head.begin(), head.begin() + fixedPrefix, buffer.begin())) {
        // A probe from the readiness check, or a datagram of a former run, is not ours; anything
        // else on this port is a garbled relay.
        const bool probe = static_cast<std::size_t>(n) >= std::strlen(kProbeAddress) &&
                           std::memcmp(buffer.data(), kProbeAddress, std::strlen(kProbeAddress)) == 0;
        // Same size and address but another run id, such as a straggler from the warm-up (run id
        // 11) arriving in the bridge run (run id 13).
        const bool formerRun = static_cast<std::size_t>(n) == head.size() &&
                               std::equal(head.begin(), head.begin() + fixedPrefix - 4, buffer.begin());
        if (!probe && !formerRun) ++out.garbled;
        continue;
      }
      const auto seq = static_cast<std::uint32_t>(readInt(buffer.data() + fixedPrefix));
      const auto hi = static_cast<std::uint32_t>(readInt(buffer.data() + fixedPrefix + 4));
      const auto lo = static_cast<std::uint32_t>(readInt(buffer.data() + fixedPrefix + 8));
      const auto sentNs = static_cast<std::int64_t>((std::uint64_t{hi} << 32) | lo);
      // A seq out of range, or a send time that is zero, negative or in the future, cannot come
      // from this run's sender.
      if (seq >= expected || sentNs <= 0 || sentNs > now) {
        ++out.garbled;
        continue;
      }
      if (got[seq]) {
        ++out.duplicates;
        continue;
      }
      got[seq] = 1;
      ++delivered;
      // Counted when below the highest seq seen so far: for arrivals 5, 3, 4, both 3 and 4 count.
      if (static_cast<std::int64_t>(seq) < lastSeq) ++out.outOfOrder;
      lastSeq = std::max(lastSeq, static_cast<std::int64_t>(seq));
      // Latency is the time after recv returns minus the send time carried in the message.
      latencies.push_back(now - sentNs);
    }
    out.delivered = delivered;
    out.latency = summarize(std::move(latencies));
  }

  void receiveMidi(JackMidiReader& midi, std::uint64_t expected, std::int64_t end, MidiResult& out) {
    std::vector<std::uint8_t> got(expected, 0);
    std::vector<std::int64_t> latencies;
    latencies.reserve(expected);
    // One past the highest k seen; it selects the period that an incoming id is unwrapped into.
    std::uint64_t next = 0;  // the note-on we expect next, for unwrapping the id
    while (out.delivered < expected && draining(end)) {
      auto ev = midi.next(20);
      if (!ev) continue;
      // Only a 3-byte note-on with velocity 1..127 can be one that this tool sent.
      if (ev->size != 3 || (ev->bytes[0] & 0xf0) != 0x90 || ev->bytes[2] == 0 || ev->bytes[1] > 127 ||
          ev->bytes[2] > 127) {
        ++out.garbled;
        continue;
      }
      // The inverse of noteOnMessage's channel, note and velocity mapping.
      const std::uint32_t id = (ev->bytes[0] & 0x0fu) + 16u * ev->bytes[1] + 2048u * (ev->bytes[2] - 1u);
      // If k lands more than half a period below next, it belongs to the following period.
      // Example: next 260090 and id 3 give k 3, which becomes 260099.
      std::uint64_t k = (next / kMidiIdPeriod) * kMidiIdPeriod + id;
      if (k + kMidiIdPeriod / 2 < next) k += kMidiIdPeriod;
      // A k that has not been published yet cannot be a real echo of this tool's sends.
      if (k >= expected || k >= midiSent_.load(std::memory_order_acquire)) {
        ++out.garbled;
        continue;
      }
      // Repeated note-ons are skipped without being counted.
      if (got[k]) continue;
      got[k] = 1;
      ++out.delivered;
      // k + 1 < next means k is below the highest k seen so far.
      if (k + 1 < next) ++out.outOfOrder;
      next = std::max(next, k + 1);
      // The reader's receive time minus the time published by the sender just before the send.
      latencies.push_back(ev->receivedNs - midiSentNs_[k].load(std::memory_order_acquire));
    }
    out.latency = summarize(std::move(latencies));
  }

  double rate_;
  double seconds_;
  double midiFraction_;
  int drainMs_;
  // Written by the sender thread and read by the MIDI reader; replaced on each run.
  std::unique_ptr<std::atomic<std::int64_t>[]> midiSentNs_;
  // Together with senderDoneNs_, tells draining when the last send happened.
  std::atomic<bool> senderDone_{false};
  std::atomic<std::int64_t> senderDoneNs_{0};
  std::atomic<std::uint64_t> relaySent_{0};
  std::atomic<std::uint64_t> midiSent_{0};
};

// The bare path: one thread, recvfrom then sendto, nothing else.
class BareForwarder {
 public:
  // Port 0 binds a free loopback port.
  bool open(int receiveBuffer) { return in_.bindLoopback(0, receiveBuffer); }
  std::uint16_t port() const { return in_.localPort(); }
  int receiveBufferBytes() const { return in_.receiveBufferBytes(); }

  // The one socket both receives and sends, forwarding each datagram to outPort on loopback.
  void start(std::uint16_t outPort) {
    thread_ = std::thread([this, outPort] {
      // The thread id is published so that cpuSeconds can read this thread's /proc stat; start
      // waits until it is set.
      tid_.store(currentThreadId());
      // A datagram longer than 9216 bytes is cut to this size; the relay messages are far shorter.
      std::vector<std::uint8_t> buffer(9216);
      sockaddr_in to = UdpSocket::loopback(outPort);
      pollfd p{in_.fd(), POLLIN, 0};
      while (!stop_.load(std::memory_order_relaxed)) {
        // The 100 ms poll timeout bounds how long stop waits for the loop to notice stop_.
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recvfrom(in_.fd(), buffer.data(), buffer.size(), 0, nullptr, nullptr);
        if (n > 0)
          ::sendto(in_.fd(), buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
      }
    });
    while (tid_.load() == 0) sleepMs(1);
  }
  // Reads /proc/self/task, so it is meaningful only while the thread is running; main calls it
  // before stop.
  double cpuSeconds() const { return threadCpuSeconds(tid_.load()); }
  // Can be called more than once: after the first join, the thread is no longer joinable.
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  ~BareForwarder() { stop(); }

 private:
  UdpSocket in_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> tid_{0};
};

// The CPU share is CPU seconds over the run's length: 1.5 s over 10 s prints 15%.
void printRow(const PathResult& r) {
  char cpu[32] = "-";
  if (r.cpuSeconds >= 0)
    std::snprintf(cpu, sizeof cpu, "%.2f s (%.0f%%)", r.cpuSeconds, 100.0 * r.cpuSeconds / r.seconds);
  std::printf("| %-6s | %9" PRIu64 " | %9" PRIu64 " | %6" PRIu64 " | %8.1f | %8.1f | %9.1f | %-16s |\n",
              r.name.c_str(), r.sent, r.delivered, r.lost(), r.latency.p50Us, r.latency.p99Us,
              r.latency.maxUs, cpu);
}

}  // namespace

int main(int argc, char** argv) {
  Args args(argc, argv);
  if (args.flag("--help") || args.flag("-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const double rate = args.number("--rate", 20000);
  const double duration = args.number("--duration", 10);
  const double warmup = args.number("--warmup", 1);
  // pid 0 turns off every /proc reading of the program.
  const int pid = static_cast<int>(args.number("--pid", 0));
  const auto target = static_cast<std::uint16_t>(args.number("--target", 9003));
  const auto peerPort = static_cast<std::uint16_t>(args.number("--peer", 9004));
  const double midiFraction = std::clamp(args.number("--midi-fraction", 0), 0.0, 1.0);
  const bool bare = !args.flag("--no-bare");
  const bool bridge = !args.flag("--no-bridge");
  const int bareReceiveBuffer = static_cast<int>(args.number("--bare-receive-buffer", 0));
  const double waitReady = args.number("--wait-ready", 20);
  const int drainMs = static_cast<int>(args.number("--drain-ms", 2000));
  const double rssEvery = args.number("--rss-every", 10);
  const bool check = args.flag("--check");
  const bool enforceTargets = args.flag("--enforce-targets");
  const double maxRssGrowthMb = args.number("--max-rss-growth-mb", 64);
  // Exit code 2 marks a usage or setup error; 1 is kept for failed checks.
  if (rate <= 0 || duration <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Line buffering makes trace lines appear at once when the output is piped.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // The tool's own receive sockets are large so that it never is the one that drops.
  constexpr int kToolReceiveBuffer = 4 * 1024 * 1024;
  UdpSocket sender;
  if (!sender.bindLoopback(0, 0)) {
    std::printf("cannot open a sending socket\n");
    return 2;
  }

  std::printf("vantora_load: %.0f msg/s for %.0f s per path, note-on share %.2f\n", rate, duration,
              midiFraction);
  PathResult bareResult, bridgeResult;
  MidiResult bareMidi, bridgeMidi;
  bool failed = false;

  // The bare run: this tool sends to the forwarder, and the forwarder sends to bareSink. There are
  // no note-ons and no /proc trace.
  if (bare) {
    UdpSocket bareSink;
    BareForwarder forwarder;
    if (!bareSink.bindLoopback(0, kToolReceiveBuffer) || !forwarder.open(bareReceiveBuffer)) {
      std::printf("cannot open the bare forwarder's sockets\n");
      return 2;
    }
    forwarder.start(bareSink.localPort());
    std::printf("bare forwarder on 127.0.0.1:%u (receive buffer %d bytes%s)\n", forwarder.port(),
                forwarder.receiveBufferBytes(), bareReceiveBuffer > 0 ? "" : ", the system default");
    LoadRun run(rate, duration, 0.0, drainMs);
    // The forwarder thread's CPU is measured as the difference over the run.
    const double cpuBefore = forwarder.cpuSeconds();
    run.run("bare", 7, sender, forwarder.port(), bareSink, nullptr, 0, 0, bareResult, bareMidi);
    bareResult.cpuSeconds = forwarder.cpuSeconds() - cpuBefore;
    forwarder.stop();
  }

  ProcSample programStart, programEnd;
  std::vector<std::pair<long, ThreadCpu>> threadsStart, threadsEnd;
  std::uint64_t midiXruns = 0;
  double midiCycleSeconds = 0;
  if (bridge) {
    UdpSocket peer;
    // Waits up to 60 s for another holder of the peer port to let it go.
    if (!peer.bindLoopbackWaiting(peerPort, kToolReceiveBuffer, 60000)) {
      std::printf("cannot bind 127.0.0.1:%u for the local peer (%s); is another peer running?\n", peerPort,
                  std::strerror(errno));
      return 2;
    }
    std::unique_ptr<JackMidiReader> midi;
    if (midiFraction > 0) {
      midi = std::make_unique<JackMidiReader>();
      // The reader is opened only when note-ons are part of the load, waiting up to 15 s for the
      // program's MIDI source.
      if (!openProgramMidi(*midi, "vantora_load_reader", 15000)) return 2;
    }
    // No load is sent until a probe has gone through the program and back.
    if (!waitRelayReady(sender, target, peer, waitReady)) {
      std::printf("the program does not relay 127.0.0.1:%u -> 127.0.0.1:%u within %.0f s\n", target, peerPort,
                  waitReady);
      return 2;
    }
    // Sampled before the warm-up, so the growth in memory and the thread CPU times cover warm-up
    // plus run.
    programStart = sampleProcess(pid);
    threadsStart = sampleThreads(pid);
    if (warmup > 0) {
      PathResult ignored;
      MidiResult ignoredMidi;
      // The warm-up's results are thrown away; its stragglers carry run id 11 and are ignored in
      // the bridge run.
      LoadRun warm(rate, warmup, midiFraction, 500);
      warm.run("warmup", 11, sender, target, peer, midi.get(), 0, 0, ignored, ignoredMidi);
    }
    LoadRun run(rate, duration, midiFraction, drainMs);
    run.run("bridge", 13, sender, target, peer, midi.get(), pid, rssEvery, bridgeResult, bridgeMidi);
    programEnd = sampleProcess(pid);
    threadsEnd = sampleThreads(pid);
    if (midi) {
      // Xruns and cycle length feed the loss allowance in the check below.
      midiXruns = midi->xruns();
      midiCycleSeconds = midi->cycleSeconds();
      if (midiXruns > 0)
        std::printf("note: the JACK server reported %" PRIu64 " xruns during the run\n", midiXruns);
      if (midi->dropped() > 0)
        std::printf("warning: the MIDI reader's ring overflowed %" PRIu64 " times\n", midi->dropped());
      midi->close();
    }
  }

  std::printf(
      "\n| path   |      sent | delivered |   lost |  p50 us  |  p99 us  |   max us  | CPU              |\n");
  std::printf(
      "|--------|-----------|-----------|--------|----------|----------|-----------|------------------|\n");
  if (bare) printRow(bareResult);
  if (bridge) printRow(bridgeResult);
  // Ratios are printed only when the bare p50 is above zero.
  if (bare && bridge && bareResult.latency.p50Us > 0) {
    std::printf("\nbridge/bare: p50 x%.2f, p99 x%.2f, max x%.2f\n",
                bridgeResult.latency.p50Us / bareResult.latency.p50Us,
                bridgeResult.latency.p99Us / bareResult.latency.p99Us,
                bridgeResult.latency.maxUs / bareResult.latency.maxUs);
  }
  // A result whose name is empty was never run, since only LoadRun::run sets the name.
  for (const PathResult* r : {&bareResult, &bridgeResult}) {
    if (r->name.empty()) continue;
    std::printf("%s: this tool sent behind schedule by p50 %.1f us, p99 %.1f us, max %.1f us\n",
                r->name.c_str(), r->senderLate.p50Us, r->senderLate.p99Us, r->senderLate.maxUs);
    if (r->garbled + r->duplicates + r->outOfOrder + r->sendFailures > 0) {
      std::printf("%s: garbled %" PRIu64 ", duplicates %" PRIu64 ", out of order %" PRIu64
                  ", send failures %" PRIu64 "\n",
                  r->name.c_str(), r->garbled, r->duplicates, r->outOfOrder, r->sendFailures);
    }
  }
  if (bridge && bridgeMidi.sent > 0) {
    std::printf("MIDI note-on: sent %" PRIu64 ", delivered %" PRIu64 ", lost %" PRIu64 ", garbled %" PRIu64
                ", out of order %" PRIu64 ", latency p50 %.1f us, p99 %.1f us, max %.1f us\n",
                bridgeMidi.sent, bridgeMidi.delivered, bridgeMidi.lost(), bridgeMidi.garbled,
                bridgeMidi.outOfOrder, bridgeMidi.latency.p50Us, bridgeMidi.latency.p99Us,
                bridgeMidi.latency.maxUs);
  }
  if (bridge && pid > 0) {
    std::printf("program pid %d: rss start %ld kB, end %ld kB (%+ld kB); cpu %.2f s -> %.2f s; %s\n", pid,
                programStart.rssKb, programEnd.rssKb, programEnd.rssKb - programStart.rssKb,
                programStart.cpuSeconds, programEnd.cpuSeconds, programEnd.alive ? "alive" : "NOT ALIVE");
  }

  if (bridge && pid > 0 && !threadsEnd.empty()) {
    // Where the program spent its time: CPU of each busy thread over warm-up and run.
    std::printf("program threads (cpu over warm-up + run):");
    std::vector<std::pair<double, std::string>> busy;
    for (const auto& [tid, end] : threadsEnd) {
      double startCpu = 0;
      for (const auto& [t0, s0] : threadsStart) {
        // A thread missing from the first sample starts from 0, so all of its CPU time is counted.
        if (t0 == tid) startCpu = s0.cpuSeconds;
      }
      busy.emplace_back(end.cpuSeconds - startCpu, end.name + "/" + std::to_string(tid));
    }
    // Reverse iterators sort by CPU seconds from largest to smallest.
    std::sort(busy.rbegin(), busy.rend());
    // At most six threads, and only those that used at least 0.01 s.
    for (std::size_t i = 0; i < busy.size() && i < 6; ++i) {
      if (busy[i].first >= 0.01) std::printf("  %s %.2f s", busy[i].second.c_str(), busy[i].first);
    }
    std::printf("\n");
  }

  if (bridge) {
    const bool noLoss = bridgeResult.lost() == 0;
    const bool p99 = bridgeResult.latency.p99Us < 1000.0;
    std::printf("\ntarget no loss: %s\n", noLoss ? "met" : "MISSED");
    std::printf("target p99 < 1 ms: %s\n", p99 ? "met" : "MISSED");
    bool p50 = true;
    if (bare) {
      // The p50 target needs the bare run to compare against; without it the target counts as met.
      p50 = bridgeResult.latency.p50Us <= 2.0 * bareResult.latency.p50Us;
      std::printf("target p50 <= 2x bare: %s\n", p50 ? "met" : "MISSED");
    }
    // Targets are always printed but change the exit code only with --enforce-targets.
    if (enforceTargets && !(noLoss && p99 && p50)) failed = true;
  }

  if (check && bridge) {
    auto fail = [&](const char* what) {
      std::printf("CHECK FAILED: %s\n", what);
      failed = true;
    };
    if (bridgeResult.lost() != 0) fail("relayed messages were lost");
    if (bridgeResult.garbled != 0 || bridgeResult.duplicates != 0)
      fail("relayed messages were garbled or duplicated");
    if (bridgeResult.outOfOrder != 0) fail("relayed messages changed order");
    // A JACK cycle that a client misses (an xrun: a server without real-time scheduling on a busy
    // machine) drops that cycle's MIDI between the clients. Such losses are bounded by the notes of
    // the missed cycles; anything beyond that, or any garbled note, is the program's.
    const double notesPerCycle = rate * midiFraction * midiCycleSeconds;
    // Example: at 20000 msg/s with a share of 0.1 and a 0.005 s cycle, notesPerCycle is 10. Each
    // xrun then allows 11 lost notes, so 3 xruns allow 33.
    const auto xrunAllowance =
        static_cast<std::uint64_t>(static_cast<double>(midiXruns) * std::ceil(notesPerCycle + 1));
    if (bridgeMidi.garbled != 0) fail("note-on messages were garbled");
    if (bridgeMidi.lost() > xrunAllowance)
      fail("note-on messages were lost");
    else if (bridgeMidi.lost() > 0) {
      std::printf("note: %" PRIu64 " note-on messages lost in %" PRIu64 " JACK xruns (at most %" PRIu64
                  " allowed for them)\n",
                  bridgeMidi.lost(), midiXruns, xrunAllowance);
    }
    if (bridgeMidi.outOfOrder != 0) fail("note-on messages changed order");
    // Liveness and memory growth are checked only when a pid was given.
    if (pid > 0) {
      if (!programEnd.alive)
        fail("the program is not alive");
      else if (programEnd.rssKb - programStart.rssKb > static_cast<long>(maxRssGrowthMb * 1024))
        fail("resident memory grew past the limit");
    }
  }
  // Any failed target or check turns the result into FAIL and the exit code into 1.
  std::printf("%s\n", failed ? "RESULT: FAIL" : "RESULT: OK");
  return failed ? 1 : 0;
}
