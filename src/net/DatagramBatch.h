#pragma once
// Takes every datagram that is ready on a socket in one call (recvmmsg), into buffers that are
// reused from call to call, with each sender's address. A datagram longer than a buffer is
// reported as cut, never handed on.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantora {

class DatagramBatch {
 public:
  // count buffers of bufferSize bytes each.
  DatagramBatch(std::size_t count, std::size_t bufferSize);
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // Receives without waiting, at most `limit` datagrams (0: as many as there are buffers): how
  // many were taken (0 when none was ready or on error).
  std::size_t receive(int fd, std::size_t limit = 0);

  std::size_t capacity() const { return headers_.size(); }
  // The i-th datagram of the last receive (its bytes within the buffer).
  std::span<const std::uint8_t> datagram(std::size_t i) const;
  // Whether the i-th datagram was longer than the buffer (its bytes are then only a prefix).
  bool truncated(std::size_t i) const;
  // The i-th datagram's whole length as sent, also when it was longer than the buffer.
  std::size_t sentLength(std::size_t i) const { return headers_[i].msg_len; }
  // The IPv4 address (network byte order) that sent the i-th datagram.
  std::uint32_t source(std::size_t i) const { return senders_[i].sin_addr.s_addr; }
  // Its port (network byte order), and the whole address.
  std::uint16_t sourcePort(std::size_t i) const { return senders_[i].sin_port; }
  const sockaddr_in& sender(std::size_t i) const { return senders_[i]; }

 private:
  std::size_t bufferSize_;
  std::vector<std::uint8_t> storage_;
  std::vector<iovec> vectors_;
  std::vector<mmsghdr> headers_;
  std::vector<sockaddr_in> senders_;
};

}  // namespace vantora
