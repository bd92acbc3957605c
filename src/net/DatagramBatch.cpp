/*
 * Receives up to count UDP datagrams per call into one block of count buffers, each bufferSize
 * long, with one sender address per buffer. Each call rebuilds the headers before recvmmsg,
 * because the kernel overwrites the address lengths and flags; the accessors then read lengths and
 * flags from the last call.
 */
#include "net/DatagramBatch.h"

#include <cerrno>
#include <cstring>

namespace vantora {

DatagramBatch::DatagramBatch(std::size_t count, std::size_t bufferSize)
    : bufferSize_(bufferSize),
      storage_(count * bufferSize),
      vectors_(count),
      headers_(count),
      senders_(count) {
  for (std::size_t i = 0; i < count; ++i) {
    vectors_[i].iov_base = storage_.data() + i * bufferSize;
    vectors_[i].iov_len = bufferSize;
  }
}

std::size_t DatagramBatch::receive(int fd, std::size_t limit) {
  // A limit of 0 or above capacity takes every buffer; with 16 buffers, a limit of 4 asks for 4.
  const std::size_t count = limit == 0 || limit > headers_.size() ? headers_.size() : limit;
  for (std::size_t i = 0; i < count; ++i) {
    std::memset(&headers_[i], 0, sizeof headers_[i]);
    headers_[i].msg_hdr.msg_iov = &vectors_[i];
    headers_[i].msg_hdr.msg_iovlen = 1;
    headers_[i].msg_hdr.msg_name = &senders_[i];
    headers_[i].msg_hdr.msg_namelen = sizeof senders_[i];
  }
  int n;
  do {
    // MSG_TRUNC: the length reported is the datagram's own, so a cut one can say how long it was.
    n = ::recvmmsg(fd, headers_.data(), static_cast<unsigned>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
  } while (n < 0 && errno == EINTR);
  // An error (-1) and no datagram both give 0; errno stays for the caller.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::span<const std::uint8_t> DatagramBatch::datagram(std::size_t i) const {
  // With MSG_TRUNC a 2000-byte datagram in a 1500-byte buffer reports 2000, so the span is cut to
  // 1500.
  const std::size_t length = headers_[i].msg_len < bufferSize_ ? headers_[i].msg_len : bufferSize_;
  return {storage_.data() + i * bufferSize_, length};
}

bool DatagramBatch::truncated(std::size_t i) const {
  return (headers_[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
}

}  // namespace vantora
