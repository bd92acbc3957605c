#pragma once
// Helpers shared by the transport tests: free ports, waiting with a deadline,
// a recording delegate and a loopback receiver that never blocks for ever.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/OSCServerDelegate.h"
#include "net/UDPServer.h"

namespace vantora::test {

// A UDP port that was free a moment ago (bound to port 0, then released).
inline std::int64_t freeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

inline std::int64_t localPortOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  return ntohs(sa.sin_port);
}

inline std::string localAddressOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  return text;
}

inline int socketFlag(int fd, int option) {
  int value = 0;
  socklen_t len = sizeof value;
  getsockopt(fd, SOL_SOCKET, option, &value, &len);
  return value;
}

// Polls pred until it holds or the deadline passes (a guard against hangs, not a timing check).
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

// Receives one datagram from a UDPServer if one arrives in time.
inline std::optional<ReceiveResult> receiveWithin(UDPServer& server, int timeoutMs = 5000) {
  if (!server.fd() || !readable(*server.fd(), timeoutMs)) return std::nullopt;
  return server.receive(65536);
}

// A UDP socket bound to a given loopback address (127.0.0.x), so a test can send as several hosts.
class LoopbackSender {
 public:
  explicit LoopbackSender(const char* address) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~LoopbackSender() { close(fd_); }
  LoopbackSender(const LoopbackSender&) = delete;
  LoopbackSender& operator=(const LoopbackSender&) = delete;

  bool bound() const { return bound_; }
  bool sendTo(std::int64_t port, const Bytes& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
  bool bound_ = false;
};

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Records every callback with the thread it ran on. Safe to read from the test thread.
class RecordingDelegate final : public OSCServerDelegate {
 public:
  enum class Kind { Data, Bundle, Message };
  struct Event {
    Kind kind;
    Bytes data;
    OSCMessagePtr message;
    OSCBundlePtr bundle;
    std::thread::id thread;
  };

  explicit RecordingDelegate(bool wantsBundles = true) : wantsBundles_(wantsBundles) {}

  void didReceiveData(const Bytes& data) override { record({Kind::Data, data, nullptr, nullptr, {}}); }
  void didReceiveBundle(const OSCBundlePtr& bundle) override {
    record({Kind::Bundle, {}, nullptr, bundle, {}});
  }
  void didReceiveMessage(const OSCMessagePtr& message) override {
    record({Kind::Message, {}, message, nullptr, {}});
  }
  bool wantsBundles() const override { return wantsBundles_; }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::size_t count(Kind kind) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.kind == kind ? 1 : 0;
    return n;
  }
  std::vector<Kind> kinds() const {
    std::lock_guard lock(mutex_);
    std::vector<Kind> out;
    for (const auto& e : events_) out.push_back(e.kind);
    return out;
  }

 private:
  void record(Event e) {
    e.thread = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }

  bool wantsBundles_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace vantora::test
