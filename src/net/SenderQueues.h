#pragma once
// Kernel queues of their own for the light senders of a crowded port.
//
// However fairly the main thread shares its time, a flood fills the one socket buffer of a port,
// and the kernel then drops whatever arrives next, the controller's notes among it, before the
// program can read anything. A UDP socket connected to a sender and bound to the same port (with
// SO_REUSEPORT) takes that sender's datagrams into a buffer of its own: a flood elsewhere can
// neither fill it nor queue ahead of it.
//
// The server opens one for a sender that sent little while datagrams waited; no address
// is favoured for what it claims to be. A new queue stays unread ("pending") until the shared
// socket has been read past the moment it was made, so that a sender's datagrams that were
// already waiting there are handed on first and its order is kept. That moment is seen when a
// marker datagram, sent by us after the queue was made, comes out of the shared socket, or when
// the shared socket is found empty. A queue that has been idle for a while is closed.
//
// SO_REUSEPORT is set on the shared socket only while a queue's socket is bound, so at other
// times no other socket can bind the port, as before. Main thread only.

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "net/MainQueue.h"

namespace vantora {

class SenderQueues {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxQueues = 8;
  // A queue without a datagram for this long is closed; its sender goes back to the shared socket.
  static constexpr std::chrono::seconds kIdleTime{10};
  // A queue that is full at this many reads in a row belongs to a flood: at 64 datagrams a read,
  // some 500 waited, far more than a controller ever sends between two turns.
  static constexpr int kFullReadsToClose = 8;
  // How long an address whose queue was closed for flooding it waits before it may have one again
  // (by address, not port: a new port is free to take).
  static constexpr std::chrono::seconds kHeavyMemory{10};

  // sharedFd: the port's bound socket. onReadable(fd) is called on the main thread when an active
  // queue has datagrams to read.
  SenderQueues(MainQueue& queue, int sharedFd, std::function<void(int fd)> onReadable);
  ~SenderQueues();  // closes every queue
  // Closes every queue and the marker now; the object stays usable (empty). Safe from inside a
  // queue's own read callback.
  void closeAll();
  SenderQueues(const SenderQueues&) = delete;
  SenderQueues& operator=(const SenderQueues&) = delete;

  // Gives `sender` (address and port in network byte order) a queue of its own, pending until the
  // shared socket is read past this moment. False when it has one, all are taken, or the kernel
  // refused.
  bool open(std::uint32_t address, std::uint16_t port);
  bool has(std::uint32_t address, std::uint16_t port) const;
  std::size_t count() const { return queues_.size(); }
  // The sender (address, port) whose queue fd is.
  std::optional<std::pair<std::uint32_t, std::uint16_t>> senderOf(int fd) const;
  std::size_t pending() const;

  // Whether a datagram read from the shared socket is our marker (never to be handed on).
  bool isMarker(const sockaddr_in& from, std::span<const std::uint8_t> bytes) const {
    return markerFd_ >= 0 && from.sin_port == markerFrom_.sin_port &&
           from.sin_addr.s_addr == markerFrom_.sin_addr.s_addr && bytes.size() == token_.size() &&
           std::equal(bytes.begin(), bytes.end(), token_.begin());
  }
  // The shared socket was read past every pending queue's moment (its marker came out, or the
  // socket was found empty): they become active and are read from now on.
  void sharedReadPast();
  // Sends the marker again while a queue is pending: a full shared buffer may have dropped it.
  void remindIfPending();

  // The active queues' descriptors, for serving them first.
  const std::vector<int>& active() const { return activeFds_; }
  // A read of queue fd took `got` datagrams of at most `asked`. True when the queue keeps coming back
  // full (kFullReadsToClose reads in a row): its sender is no longer light, and the queue is to be
  // closed.
  bool read(int fd, std::size_t got, std::size_t asked, Clock::time_point now);
  // Active queues idle since before now - kIdleTime: read them once more, then close().
  std::vector<int> idle(Clock::time_point now) const;
  void close(int fd);
  // Closes a queue whose sender flooded it; that address gets no queue again for kHeavyMemory.
  void closeHeavy(int fd);

 private:
  struct Queue {
    std::uint32_t address;
    std::uint16_t port;
    int fd;
    bool pending;
    int fullReads;
    Clock::time_point lastDatagram;
    std::unique_ptr<ReadableWatch> watch;
  };
  bool openMarker();
  void sendMarker();
  void refreshActive();

  MainQueue& queue_;
  int sharedFd_;
  std::function<void(int)> onReadable_;
  std::vector<Queue> queues_;
  std::vector<int> activeFds_;
  std::vector<std::pair<std::uint32_t, Clock::time_point>> heavy_;  // address, closed at
  int markerFd_ = -1;
  sockaddr_in markerFrom_{};  // the marker socket's own address
  sockaddr_in markerTo_{};    // the shared socket's address, as reachable from this host
  std::array<std::uint8_t, 16> token_{};
};

}  // namespace vantora
