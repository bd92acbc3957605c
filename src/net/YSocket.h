#pragma once
// An IPv4 UDP endpoint and the descriptor of its socket, if one is open.
// Socket objects never close their descriptor on destruction: their owner does.

#include <cstdint>
#include <optional>
#include <string>

namespace vantora {

class YSocket {
 public:
  YSocket(std::string addr, std::int64_t port) : addr_(std::move(addr)), port_(port) {}
  virtual ~YSocket() = default;
  YSocket(const YSocket&) = delete;
  YSocket& operator=(const YSocket&) = delete;

  const std::string& addr() const { return addr_; }
  std::int64_t port() const { return port_; }
  // Present only while a descriptor above 0 is open.
  std::optional<std::int32_t> fd() const { return fd_; }
  bool isOpen() const { return fd_.has_value(); }

 protected:
  // Stores descriptors above 0 only; 0 or below means the socket failed to open.
  void adopt(int fd) {
    if (fd > 0) fd_ = fd;
  }

  std::string addr_;
  std::int64_t port_;
  std::optional<std::int32_t> fd_;
};

}  // namespace vantora
