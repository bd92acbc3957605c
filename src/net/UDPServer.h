#pragma once
// A bound socket, for receiving datagrams.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/SocketResult.h"
#include "net/YSocket.h"

namespace vantora {

struct ReceiveResult {
  std::optional<std::vector<std::uint8_t>> bytes;  // none for an empty or failed receive
  std::string addr;                                // the sender's dotted address
  std::int64_t port = 0;                           // the sender's port
};

class UDPServer : public YSocket {
 public:
  // Binds at once; a failed bind leaves the server closed. addr is not resolved.
  UDPServer(std::string addr, std::int64_t port);

  // Blocks until a datagram arrives (unless the descriptor is non-blocking);
  // longer datagrams are cut to expectedLength. Stores the sender in addr.
  ReceiveResult receive(std::size_t expectedLength);
  SocketResult close();
};

}  // namespace vantora
