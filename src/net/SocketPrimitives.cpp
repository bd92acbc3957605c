#include "net/SocketPrimitives.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vantora {
namespace {

int setFlag(int fd, int option) {
  int one = 1;
  return setsockopt(fd, SOL_SOCKET, option, &one, sizeof one);
}

sockaddr_in ipv4Address(in_addr_t address, std::int32_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
  sa.sin_addr.s_addr = address;
  return sa;
}

// Dotted text to a network-order address. inet_addr would read garbage as
// 255.255.255.255 and turn a typo into a broadcast; inet_pton refuses it.
bool parseDotted(const char* text, in_addr_t& out) {
  in_addr parsed;
  if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) return false;
  out = parsed.s_addr;
  return true;
}

void copyDotted(in_addr address, char* out) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  std::memcpy(out, text, std::strlen(text));
}

// Address reuse on a unicast UDP port means different things: BSD and macOS still refuse a
// second bind, Linux lets both sockets bind and splits the traffic between them, so a second
// copy of the program would steal datagrams from the first without a word. On Linux we
// therefore bind without it, and a held port fails the bind as it should.
#if defined(__linux__)
constexpr int kNamedAddressOption = 0;
#else
constexpr int kNamedAddressOption = SO_REUSEADDR;
#endif

}  // namespace

int udp_open_server(const char* address, std::int32_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr_t bindAddress = htonl(INADDR_ANY);
  int option = SO_BROADCAST;
  if (address != nullptr && address[0] != '\0' && std::strcmp(address, "255.255.255.255") != 0) {
    option = kNamedAddressOption;
    if (!parseDotted(address, bindAddress)) {
      if (fd >= 0) close(fd);
      return -1;
    }
  }
  if (option != 0 && setFlag(fd, option) == -1) {
    if (fd >= 0) close(fd);
    return -1;
  }
  sockaddr_in sa = ipv4Address(bindAddress, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);  // nothing else will ever close it
    return -1;
  }
  return fd;
}

int udp_open_client() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  setFlag(fd, SO_REUSEADDR);
  return fd;
}

int udp_enable_broadcast(int fd) { return setFlag(fd, SO_BROADCAST); }

int udp_resolve_host(const char* host, char* out) {
  if (host == nullptr || out == nullptr) return -1;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return -1;
  const auto* sa = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  copyDotted(sa->sin_addr, out);
  freeaddrinfo(found);
  return 0;
}

int udp_send_to(int fd, const std::uint8_t* bytes, std::int32_t length, const char* address,
                std::int32_t port) {
  in_addr_t destination;
  if (length < 0 || !parseDotted(address, destination)) return -1;
  sockaddr_in sa = ipv4Address(destination, port);
  return static_cast<int>(sendto(fd, bytes, static_cast<std::size_t>(length), 0,
                                 reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int udp_receive_from(int fd, std::uint8_t* buffer, std::int32_t length, char* addressOut,
                     std::int32_t* portOut) {
  sockaddr_in sender;
  std::memset(&sender, 0, sizeof sender);
  socklen_t senderLength = sizeof sender;
  int n = length < 0 ? -1
                     : static_cast<int>(recvfrom(fd, buffer, static_cast<std::size_t>(length), 0,
                                                 reinterpret_cast<sockaddr*>(&sender), &senderLength));
  if (addressOut != nullptr) copyDotted(sender.sin_addr, addressOut);
  if (portOut != nullptr) *portOut = ntohs(sender.sin_port);
  return n;
}

int udp_close(int fd) { return close(fd); }

}  // namespace vantora
