#include "net/DestinationCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantora {

std::optional<std::string> nonUnicastKind(const std::string& dotted) {
  in_addr parsed;
  if (::inet_pton(AF_INET, dotted.c_str(), &parsed) != 1) return std::nullopt;
  const std::uint32_t host = ntohl(parsed.s_addr);
  if (host == INADDR_ANY) return "unspecified";
  if (IN_MULTICAST(host)) return "multicast";
  if (host == INADDR_BROADCAST) return "broadcast";
  // Directed broadcasts depend on the interfaces' networks: ask the kernel. Connecting a
  // datagram socket without broadcast permission to a broadcast route fails with EACCES,
  // and sends nothing.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(9);
  sa.sin_addr = parsed;
  const bool refused =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno == EACCES;
  ::close(fd);
  if (refused) return "broadcast";
  return std::nullopt;
}

}  // namespace vantora
