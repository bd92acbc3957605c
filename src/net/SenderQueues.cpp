#include "net/SenderQueues.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <utility>

namespace vantora {
namespace {

// As the shared socket's: room for a burst while the main thread waits for the CPU.
constexpr int kQueueSocketBuffer = 1024 * 1024;

bool setReusePort(int fd, bool on) {
  const int value = on ? 1 : 0;
  return ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &value, sizeof value) == 0;
}

}  // namespace

SenderQueues::SenderQueues(MainQueue& queue, int sharedFd, std::function<void(int fd)> onReadable)
    : queue_(queue), sharedFd_(sharedFd), onReadable_(std::move(onReadable)) {}

SenderQueues::~SenderQueues() { closeAll(); }

void SenderQueues::closeAll() {
  for (Queue& q : queues_) {
    q.watch.reset();
    ::close(q.fd);
  }
  queues_.clear();
  activeFds_.clear();
  if (markerFd_ >= 0) ::close(markerFd_);
  markerFd_ = -1;
}

bool SenderQueues::has(std::uint32_t address, std::uint16_t port) const {
  return std::any_of(queues_.begin(), queues_.end(),
                     [&](const Queue& q) { return q.address == address && q.port == port; });
}

std::optional<std::pair<std::uint32_t, std::uint16_t>> SenderQueues::senderOf(int fd) const {
  for (const Queue& q : queues_)
    if (q.fd == fd) return std::make_pair(q.address, q.port);
  return std::nullopt;
}

std::size_t SenderQueues::pending() const {
  return static_cast<std::size_t>(
      std::count_if(queues_.begin(), queues_.end(), [](const Queue& q) { return q.pending; }));
}

bool SenderQueues::open(std::uint32_t address, std::uint16_t port) {
  if (queues_.size() >= kMaxQueues || has(address, port) || port == 0) return false;
  const Clock::time_point now = Clock::now();
  std::erase_if(heavy_, [now](const auto& h) { return now - h.second > kHeavyMemory; });
  if (std::any_of(heavy_.begin(), heavy_.end(), [address](const auto& h) { return h.first == address; }))
    return false;
  if (markerFd_ < 0 && !openMarker()) return false;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(sharedFd_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET)
    return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kQueueSocketBuffer, sizeof kQueueSocketBuffer);
  // Both sockets must allow the shared port while the new one binds; the shared socket stops
  // allowing it right after, so no later socket (another program's, or another copy of this one)
  // can join the port.
  bool bound = setReusePort(sharedFd_, true) && setReusePort(fd, true) &&
               ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  setReusePort(sharedFd_, false);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = port;
  // Connected, the socket outranks the shared one for this sender's datagrams and takes no others.
  // In the few microseconds between bind and connect it may take a datagram of anyone: those are
  // handed on like any other when the queue is read.
  if (!bound || ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    return false;
  }
  queues_.push_back({address, port, fd, true, 0, Clock::now(), nullptr});
  sendMarker();
  return true;
}

bool SenderQueues::openMarker() {
  sockaddr_in shared{};
  socklen_t length = sizeof shared;
  if (::getsockname(sharedFd_, reinterpret_cast<sockaddr*>(&shared), &length) != 0 ||
      shared.sin_family != AF_INET)
    return false;
  // The marker goes to the shared socket from this host: to loopback when the port listens on
  // every address, else to the address it is bound to.
  markerTo_ = shared;
  if (markerTo_.sin_addr.s_addr == htonl(INADDR_ANY)) markerTo_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = markerTo_.sin_addr;
  length = sizeof from;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length) != 0) {
    ::close(fd);
    return false;
  }
  markerFd_ = fd;
  markerFrom_ = from;
  std::random_device random;
  for (std::uint8_t& b : token_) b = static_cast<std::uint8_t>(random());
  return true;
}

void SenderQueues::sendMarker() {
  if (markerFd_ < 0) return;
  ::sendto(markerFd_, token_.data(), token_.size(), MSG_DONTWAIT,
           reinterpret_cast<const sockaddr*>(&markerTo_), sizeof markerTo_);
}

void SenderQueues::remindIfPending() {
  if (pending() > 0) sendMarker();
}

void SenderQueues::sharedReadPast() {
  bool changed = false;
  for (Queue& q : queues_) {
    if (!q.pending) continue;
    q.pending = false;
    const int fd = q.fd;
    q.watch = queue_.watchReadable(fd, [this, fd] { onReadable_(fd); });
    changed = true;
  }
  if (changed) refreshActive();
}

bool SenderQueues::read(int fd, std::size_t got, std::size_t asked, Clock::time_point now) {
  for (Queue& q : queues_) {
    if (q.fd != fd) continue;
    if (got > 0) q.lastDatagram = now;
    q.fullReads = got >= asked ? q.fullReads + 1 : 0;
    return q.fullReads >= kFullReadsToClose;
  }
  return false;
}

std::vector<int> SenderQueues::idle(Clock::time_point now) const {
  std::vector<int> fds;
  for (const Queue& q : queues_)
    if (!q.pending && now - q.lastDatagram > kIdleTime) fds.push_back(q.fd);
  return fds;
}

void SenderQueues::close(int fd) {
  auto found = std::find_if(queues_.begin(), queues_.end(), [fd](const Queue& q) { return q.fd == fd; });
  if (found == queues_.end()) return;
  found->watch.reset();
  ::close(found->fd);
  queues_.erase(found);
  refreshActive();
}

void SenderQueues::closeHeavy(int fd) {
  if (std::optional<std::pair<std::uint32_t, std::uint16_t>> sender = senderOf(fd)) {
    // Bounded: the oldest memory goes first when a crowd of addresses comes and goes.
    if (heavy_.size() >= 4 * kMaxQueues) heavy_.erase(heavy_.begin());
    heavy_.emplace_back(sender->first, Clock::now());
  }
  close(fd);
}

void SenderQueues::refreshActive() {
  activeFds_.clear();
  for (const Queue& q : queues_)
    if (!q.pending) activeFds_.push_back(q.fd);
}

}  // namespace vantora
