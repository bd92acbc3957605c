#pragma once
// An IPv4 UDP endpoint and the descriptor of its socket, if one is open.
// The object owns the descriptor: close() releases it early, destruction at the latest.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vantora {

class YSocket {
 public:
  YSocket(std::string addr, std::int64_t port) : addr_(std::move(addr)), port_(port) {}
  virtual ~YSocket();
  YSocket(const YSocket&) = delete;
  YSocket& operator=(const YSocket&) = delete;

  const std::string& addr() const { return addr_; }
  std::int64_t port() const { return port_; }
  // Present only while a descriptor is open (0 is a valid descriptor).
  std::optional<std::int32_t> fd() const { return fd_; }
  bool isOpen() const { return fd_.has_value(); }

 protected:
  // Takes ownership of an open descriptor; a negative one means the socket failed to open.
  void adopt(int fd) {
    if (fd >= 0) fd_ = fd;
  }
  // Closes the descriptor if one is open; false when there was none.
  bool release();

  std::string addr_;
  std::int64_t port_;
  std::optional<std::int32_t> fd_;
};

}  // namespace vantora
