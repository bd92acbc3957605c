#pragma once
// A socket aimed at one remote endpoint, for sending datagrams.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/SocketResult.h"
#include "net/YSocket.h"

namespace vantora {

class UDPClient : public YSocket {
 public:
  // Resolves addr; when it does not resolve the client stays closed with addr "" and port 0.
  UDPClient(std::string_view addr, std::int64_t port);

  SocketResult send(const std::vector<std::uint8_t>& bytes);
  SocketResult send(std::span<const std::uint8_t> bytes);
  // Sends the text's bytes up to its first NUL character.
  SocketResult sendText(std::string_view text);
  void enableBroadcast();  // does nothing on a closed client
  SocketResult close();
};

}  // namespace vantora
