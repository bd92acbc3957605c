#pragma once
// Shared pieces of the bridge tests: a status recorder and plain UDP peers on loopback
// (the recording MIDI port is every layer's).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ManualMainQueue.h"
#include "OscWire.h"
#include "RecordingMidiPort.h"
#include "bridge/StatusDisplay.h"
#include "osc/OSCValue.h"

namespace vantora::test {

struct StatusRecorder final : StatusDisplay {
  explicit StatusRecorder(const ManualMainQueue& queue) : queue(queue) {}
  void setConnectionStatus(ConnectionStatus status) override { shown.emplace_back(queue.now(), status); }
  void showProblem(const std::string& source, const std::string& text) override {
    problems.emplace_back(source, text);
  }
  void showNetwork(const std::optional<NetworkReading>& reading, const std::string& hint) override {
    network.push_back({queue.now(), reading ? reading->line : std::string(), hint});
  }
  struct NetworkShown {
    double at;
    std::string line;  // empty: no line
    std::string hint;
  };
  const ManualMainQueue& queue;
  std::vector<NetworkShown> network;                          // every showNetwork call, in order
  std::vector<std::pair<double, ConnectionStatus>> shown;     // (queue time, status)
  std::vector<std::pair<std::string, std::string>> problems;  // (source, text), in order
};

// A UDP socket on a loopback address, by default 127.0.0.1 with an ephemeral port.
class UdpPeer {
 public:
  explicit UdpPeer(const char* address = "127.0.0.1", std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    addr.sin_port = htons(port);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~UdpPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  std::uint16_t port() const { return port_; }

  void sendTo(std::int64_t port, const Bytes& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  std::optional<Bytes> tryReceive() const {
    Bytes buffer(65536);
    ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port that was free a moment ago (bound to 0 and released).
inline std::int64_t freeUdpPort() {
  UdpPeer probe;
  return probe.port();
}

// Runs the queue's due work until pred holds; false if it never did within a few seconds.
inline bool pumpUntil(ManualMainQueue& queue, const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    queue.runPending();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The next datagram that reaches peer while the queue runs.
inline std::optional<Bytes> receiveWhilePumping(ManualMainQueue& queue, const UdpPeer& peer) {
  std::optional<Bytes> got;
  pumpUntil(queue, [&] {
    got = peer.tryReceive();
    return got.has_value();
  });
  return got;
}

// An OSC string on the wire: the text, a NUL, padded with NULs to a multiple of four.
inline Bytes oscString(const std::string& text) {
  Bytes out;
  oscwire::putString(out, text);
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace vantora::test
