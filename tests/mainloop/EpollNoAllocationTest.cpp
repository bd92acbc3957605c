// A turn of the epoll main queue allocates nothing of its own: a readable socket's callback is
// called, and a due timer ticks, with no heap allocation. This binary counts the allocations of
// the calling thread, which runs the loop.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AllocationCounter.h"
#include "mainloop/EpollMainQueue.h"

namespace vantora {
namespace {

// A UDP socket on loopback, any free port.
struct LoopbackSocket {
  LoopbackSocket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  }
  ~LoopbackSocket() {
    if (fd >= 0) ::close(fd);
  }
  bool sendTo(const LoopbackSocket& to) const {
    return ::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to.address), sizeof to.address) == 1;
  }
  int fd = -1;
  bool ok = false;
  sockaddr_in address{};
};

TEST(EpollNoAllocationTest, ReadingAWatchedSocketAndTickingATimerAllocateNothing) {
  EpollMainQueue queue;
  ASSERT_TRUE(queue.valid());
  LoopbackSocket receiver, sender;
  ASSERT_TRUE(receiver.ok && sender.ok);
  constexpr int kDatagrams = 200;
  int received = 0;
  int ticks = 0;
  bool sendFailed = false;
  std::size_t allocationsAtEnd = 0;
  auto timer = queue.startRepeating(0.001, [&] { ++ticks; });
  // Each datagram is sent by the callback that read the one before: one turn each.
  auto watch = queue.watchReadable(receiver.fd, [&] {
    char buffer[64];
    while (::recv(receiver.fd, buffer, sizeof buffer, 0) > 0) ++received;
    if (received < kDatagrams && !sender.sendTo(receiver)) sendFailed = true;
  });
  // Turns on until every datagram came and the timer ticked a few times.
  auto until = queue.startRepeating(0.002, [&] {
    if (sendFailed || (received == kDatagrams && ticks >= 3)) {
      allocationsAtEnd = test::tAllocations;
      queue.quit(0);
    }
  });
  ASSERT_TRUE(sender.sendTo(receiver));
  const std::size_t allocationsAtStart = test::tAllocations;
  EXPECT_EQ(queue.run(), 0);
  ASSERT_FALSE(sendFailed);
  EXPECT_EQ(received, kDatagrams);
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(allocationsAtEnd, allocationsAtStart) << "the loop allocated while reading and ticking";
}

}  // namespace
}  // namespace vantora
