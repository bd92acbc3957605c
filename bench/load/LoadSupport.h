#pragma once
// Shared pieces of the black-box load and storm tools: loopback UDP sockets, /proc readings of the
// program under test, and the tests' OSC encoder and JACK MIDI reader. The tools talk to the running
// program only over its public ports, so nothing here uses the project's own libraries.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "JackMidiReader.h"
#include "OscWire.h"

namespace vantora::load {

using Bytes = std::vector<std::uint8_t>;

inline std::int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

inline void sleepUntilNs(std::int64_t deadlineNs) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadlineNs / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(deadlineNs % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

inline void sleepMs(int ms) { sleepUntilNs(monotonicNs() + std::int64_t{ms} * 1'000'000); }

// The tests' OSC encoder: valid packets and packets broken on purpose.
namespace OscWriter = test::oscwire;

// NTP time stamp of the wall clock plus an offset in seconds.
inline std::uint64_t ntpNowPlus(double seconds) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const double t = static_cast<double>(ts.tv_sec) + 2208988800.0 + ts.tv_nsec / 1e9 + seconds;
  const auto whole = static_cast<std::uint64_t>(t);
  const auto frac = static_cast<std::uint64_t>((t - static_cast<double>(whole)) * 4294967296.0);
  return (whole << 32) | (frac & 0xffffffffULL);
}

// ---------------------------------------------------------------------------------------------
// Loopback UDP.

class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Binds 127.0.0.1:port (0 picks a free port). receiveBuffer 0 keeps the system default.
  bool bindLoopback(std::uint16_t port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return false;
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    int sendBuffer = 4 * 1024 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in addr = loopback(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

  // As bindLoopback, retrying while the port is held by someone else, up to waitMs.
  bool bindLoopbackWaiting(std::uint16_t port, int receiveBuffer, int waitMs) {
    const std::int64_t deadline = monotonicNs() + std::int64_t{waitMs} * 1'000'000;
    while (!bindLoopback(port, receiveBuffer)) {
      if (errno != EADDRINUSE || monotonicNs() >= deadline) return false;
      sleepMs(100);
    }
    return true;
  }

  std::uint16_t localPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
  }

  int receiveBufferBytes() const {
    int value = 0;
    socklen_t len = sizeof value;
    ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &value, &len);
    return value;
  }

  bool sendTo(std::uint16_t port, const std::uint8_t* data, std::size_t size) const {
    sockaddr_in addr = loopback(port);
    for (;;) {
      ssize_t n = ::sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      if (n >= 0) return static_cast<std::size_t>(n) == size;
      if (errno == EINTR) continue;
      // ECONNREFUSED is an ICMP answer to an earlier datagram; this one may still go.
      if (errno == ECONNREFUSED) continue;
      return false;
    }
  }
  bool sendTo(std::uint16_t port, const Bytes& bytes) const {
    return sendTo(port, bytes.data(), bytes.size());
  }

  // Waits up to timeoutMs; returns the byte count, or -1 on timeout or error.
  ssize_t receive(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) const {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r <= 0) return -1;
    ssize_t n = ::recv(fd_, buffer, capacity, 0);
    return n;
  }

  int fd() const { return fd_; }

  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------------------------------------
// The program under test, seen through /proc.

struct ProcSample {
  bool alive = false;
  double cpuSeconds = 0;  // user + system
  long rssKb = 0;
};

inline double cpuSecondsOfStatFile(const std::string& path, char* stateOut = nullptr) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return -1;
  // The command name may hold spaces and parentheses: fields start after the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // fields[0] is field 3 (state); utime and stime are fields 14 and 15.
  if (fields.size() < 13) return -1;
  if (stateOut != nullptr) *stateOut = fields[0].empty() ? '?' : fields[0][0];
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) / ticks;
}

inline ProcSample sampleProcess(int pid) {
  ProcSample s;
  if (pid <= 0) return s;
  char state = '?';
  double cpu = cpuSecondsOfStatFile("/proc/" + std::to_string(pid) + "/stat", &state);
  if (cpu < 0 || state == 'Z' || state == 'X') return s;
  s.alive = true;
  s.cpuSeconds = cpu;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      s.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
      break;
    }
  }
  return s;
}

// CPU seconds of every thread of a process, with the thread's name, keyed by thread id.
struct ThreadCpu {
  std::string name;
  double cpuSeconds = 0;
};

inline std::vector<std::pair<long, ThreadCpu>> sampleThreads(int pid) {
  std::vector<std::pair<long, ThreadCpu>> out;
  if (pid <= 0) return out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const long tid = std::strtol(entry.path().filename().c_str(), nullptr, 10);
    ThreadCpu t;
    t.cpuSeconds = cpuSecondsOfStatFile(entry.path().string() + "/stat");
    std::ifstream comm(entry.path().string() + "/comm");
    std::getline(comm, t.name);
    if (t.cpuSeconds >= 0) out.emplace_back(tid, t);
  }
  return out;
}

inline double threadCpuSeconds(long tid) {
  return cpuSecondsOfStatFile("/proc/self/task/" + std::to_string(tid) + "/stat");
}

inline long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// ---------------------------------------------------------------------------------------------
// The program's MIDI, read by the tests' JACK MIDI reader (server from JACK_DEFAULT_SERVER).

using test::JackMidiReader;
using test::MidiEvent;

inline constexpr const char* kProgramMidiSource = "voz.ezuvararadezar.odezerivir:Vantora Studio";

// Opens the reader and connects the program's source, waiting up to waitMs for it to appear.
// Prints one line and returns false on failure.
inline bool openProgramMidi(JackMidiReader& midi, const char* clientName, int waitMs) {
  if (midi.open(clientName) && midi.connectFrom(kProgramMidiSource, waitMs)) return true;
  std::printf("jack: %s\n", midi.error().c_str());
  return false;
}

// ---------------------------------------------------------------------------------------------
// Percentiles of latencies in nanoseconds.

struct LatencySummary {
  std::size_t count = 0;
  double p50Us = 0, p99Us = 0, maxUs = 0;
};

inline LatencySummary summarize(std::vector<std::int64_t> ns) {
  LatencySummary s;
  s.count = ns.size();
  if (ns.empty()) return s;
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) {
    std::size_t i = static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1) + 0.5);
    return static_cast<double>(ns[std::min(i, ns.size() - 1)]) / 1000.0;
  };
  s.p50Us = at(0.50);
  s.p99Us = at(0.99);
  s.maxUs = static_cast<double>(ns.back()) / 1000.0;
  return s;
}

// Small argument parser: --name value and --flag.
class Args {
 public:
  Args(int argc, char** argv) : args_(argv + 1, argv + argc) {}
  bool flag(std::string_view name) const {
    return std::find(args_.begin(), args_.end(), name) != args_.end();
  }
  std::optional<std::string> value(std::string_view name) const {
    for (std::size_t i = 0; i + 1 < args_.size(); ++i) {
      if (args_[i] == name) return args_[i + 1];
    }
    return std::nullopt;
  }
  double number(std::string_view name, double fallback) const {
    auto v = value(name);
    return v ? std::strtod(v->c_str(), nullptr) : fallback;
  }

 private:
  std::vector<std::string> args_;
};

}  // namespace vantora::load
