#pragma once
// A UDP socket bound on loopback (or another local address) with bounded receives: the
// controller, the local peer or a name server, as the whole-program tests play them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vantora::test {

class Udp {
 public:
  // Binds 127.0.0.1:port (port 0: any free port). ok() tells whether it worked.
  explicit Udp(int port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = ::inet_addr(address);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!ok_) error_ = std::strerror(errno);
  }
  ~Udp() {
    if (fd_ >= 0) ::close(fd_);
  }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  bool sendTo(int port, const std::vector<std::uint8_t>& data) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(data.size());
  }

  std::optional<std::vector<std::uint8_t>> receive(double seconds = 10) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return std::nullopt;
    std::vector<std::uint8_t> data(65536);
    ssize_t n = ::recv(fd_, data.data(), data.size(), 0);
    if (n < 0) return std::nullopt;
    data.resize(static_cast<std::size_t>(n));
    return data;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string error_;
};

}  // namespace vantora::test
