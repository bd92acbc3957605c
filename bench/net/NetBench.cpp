// Loopback transport speed: OSCClient -> OSCServer -> delegate, the server read by a poll() main
// loop as the program's loop reads it, beside a bare sendto/recvfrom pair measured in the same run.
//
// Each datagram carries its send time; the receiving side (the delegate on the
// main queue, or the bare receive thread) records the one-way latency. The
// sender keeps at most `window` datagrams in flight: window 1 gives the latency
// of a lone message, a wider window the sustained rate.
//
// Usage: vantora_net_bench [messages per run, default 10000]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PollMainQueue.h"
#include "net/OSCClient.h"
#include "net/OSCServer.h"
#include "osc/OSCMessage.h"

namespace vantora {
namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point kEpoch = Clock::now();

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - kEpoch).count();
}

struct Recorder {
  explicit Recorder(std::size_t n) : latencyNs(n, 0) {}
  // Called by the one receiving thread.
  void record(std::int64_t sentNs) {
    const std::uint64_t i = delivered.load(std::memory_order_relaxed);
    if (i < latencyNs.size()) latencyNs[i] = nowNs() - sentNs;
    {
      std::lock_guard lock(mutex);
      delivered.store(i + 1, std::memory_order_release);
    }
    progress.notify_one();
  }
  // Waits until fewer than `window` are in flight; false after a second without progress.
  bool waitForRoom(std::uint64_t sent, std::uint64_t lost, int window) {
    std::unique_lock lock(mutex);
    return progress.wait_for(lock, std::chrono::seconds(1), [&] {
      return sent - lost - delivered.load(std::memory_order_acquire) < static_cast<std::uint64_t>(window);
    });
  }
  std::vector<std::int64_t> latencyNs;
  std::atomic<std::uint64_t> delivered{0};
  std::mutex mutex;
  std::condition_variable progress;
};

struct Result {
  std::string path;
  int window;
  std::size_t sent;
  std::uint64_t delivered;
  double seconds;
  double p50us;
  double p99us;
};

// Sends n datagrams with at most `window` in flight; datagrams that have not
// arrived after a second of silence are counted as lost.
double drive(std::size_t n, int window, Recorder& recorder,
             const std::function<void(std::int64_t)>& sendOne) {
  const auto start = Clock::now();
  std::uint64_t lost = 0;
  for (std::size_t sent = 0; sent < n; ++sent) {
    if (!recorder.waitForRoom(sent, lost, window)) lost = sent - recorder.delivered.load();
    sendOne(nowNs());
  }
  recorder.waitForRoom(n, lost, 1);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Result summarize(std::string path, int window, std::size_t n, double seconds, Recorder& recorder) {
  const std::uint64_t got = std::min<std::uint64_t>(recorder.delivered.load(), n);
  std::vector<std::int64_t> lat(recorder.latencyNs.begin(),
                                recorder.latencyNs.begin() + static_cast<long>(got));
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) {
    if (lat.empty()) return 0.0;
    return static_cast<double>(lat[static_cast<std::size_t>(p * static_cast<double>(lat.size() - 1))]) /
           1000.0;
  };
  return {std::move(path), window, n, got, seconds, pct(0.50), pct(0.99)};
}

std::int64_t boundPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

Result runBare(std::size_t n, int window) {
  int rx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(rx, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  sa.sin_port = htons(static_cast<std::uint16_t>(boundPort(rx)));
  int tx = socket(AF_INET, SOCK_DGRAM, 0);

  Recorder recorder(n);
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    std::vector<std::uint8_t> buffer(9216);
    while (!done.load()) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t got = recvfrom(rx, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (got < static_cast<ssize_t>(sizeof(std::int64_t))) continue;
      std::int64_t sentNs;
      std::memcpy(&sentNs, buffer.data(), sizeof sentNs);
      if (sentNs < 0) break;  // the stop datagram
      recorder.record(sentNs);
    }
  });
  // Same payload size as the OSC note message below (48 bytes).
  std::uint8_t payload[48] = {};
  double seconds = drive(n, window, recorder, [&](std::int64_t t) {
    std::memcpy(payload, &t, sizeof t);
    sendto(tx, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  });
  done.store(true);
  const std::int64_t stop = -1;
  std::memcpy(payload, &stop, sizeof stop);
  sendto(tx, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  receiver.join();
  close(tx);
  close(rx);
  return summarize("bare sendto -> recvfrom thread", window, n, seconds, recorder);
}

class TimingDelegate final : public OSCServerDelegate {
 public:
  explicit TimingDelegate(Recorder& r) : recorder_(r) {}
  void didReceiveData(const Bytes&) override {}
  void didReceiveBundle(const OSCBundlePtr&) override {}
  void didReceiveMessage(const OSCMessagePtr& message) override {
    const auto& args = message->arguments();
    if (args.size() == 4 && args[3] && std::holds_alternative<OSCTimetag>(*args[3])) {
      recorder_.record(static_cast<std::int64_t>(std::get<OSCTimetag>(*args[3]).value));
    }
  }

 private:
  Recorder& recorder_;
};

Result runOsc(std::size_t n, int window) {
  Recorder recorder(n);
  TimingDelegate delegate(recorder);
  test::PollMainQueue queue(test::PollMainQueue::Time::Real);
  std::int64_t port = 0;
  // Bind port 0 first to learn a free port, then let the server take it.
  {
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    port = boundPort(probe);
    close(probe);
  }
  OSCServer server(queue, "", port);
  server.setDelegate(&delegate);
  server.start();
  // The sender drives from its own thread; this thread is the main loop that reads the server.
  std::atomic<bool> sent{false};
  double seconds = 0;
  std::thread sender([&] {
    OSCClient client("127.0.0.1", port);
    // A note-on as the controller sends it, plus the send time in a 64-bit time-tag argument.
    OSCMessage message(OSCAddressPattern("/live/midi/note_on"));
    seconds = drive(n, window, recorder, [&](std::int64_t t) {
      message.setArguments({OSCValue(std::int64_t{0}), OSCValue(std::int64_t{60}),
                            OSCValue(std::int64_t{100}), OSCValue(OSCTimetag{static_cast<Timetag>(t)})});
      client.send(message);
    });
    sent.store(true);
  });
  queue.runUntil([&] { return sent.load(); }, std::chrono::hours(1));
  sender.join();
  return summarize("OSCClient -> OSCServer -> delegate", window, n, seconds, recorder);
}

}  // namespace
}  // namespace vantora

int main(int argc, char** argv) {
  using namespace vantora;
  const std::size_t n = argc > 1 ? static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10)) : 10000;
  std::printf("%-36s %6s %9s %9s %12s %9s %9s\n", "path", "window", "sent", "received", "messages/s",
              "p50 us", "p99 us");
  for (int window : {1, 64}) {
    for (auto run : {runBare, runOsc}) {
      const Result r = run(n, window);
      std::printf("%-36s %6d %9zu %9llu %12.0f %9.1f %9.1f\n", r.path.c_str(), r.window, r.sent,
                  static_cast<unsigned long long>(r.delivered), static_cast<double>(r.delivered) / r.seconds,
                  r.p50us, r.p99us);
      std::fflush(stdout);
    }
  }
  return 0;
}
