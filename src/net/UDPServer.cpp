/*
 * Receives one datagram per call on the socket bound at construction. It copies the datagram into
 * a fresh buffer sized to the request, then shrinks the buffer to the received count.
 */
#include "net/UDPServer.h"

#include <algorithm>
#include <limits>

#include "net/SocketPrimitives.h"

namespace vantora {

UDPServer::UDPServer(std::string addr, std::int64_t port) : YSocket(std::move(addr), port) {
  adopt(udp_open_server(addr_.c_str(), static_cast<std::int32_t>(port_)));
}

ReceiveResult UDPServer::receive(std::size_t expectedLength) {
  if (!fd_) return {std::nullopt, "no ip", 0};
  // Clamped because udp_receive_from takes an int32 length.
  const std::size_t length =
      std::min(expectedLength, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
  std::vector<std::uint8_t> buffer(length, 0);
  char sender[kAddressTextSize] = {};
  std::int32_t senderPort = 0;
  int n = udp_receive_from(*fd_, buffer.data(), static_cast<std::int32_t>(length), sender, &senderPort);
  // addr_ is overwritten with the sender on every call, including a failed one, which leaves
  // 0.0.0.0.
  addr_ = std::string(sender);
  if (n <= 0) return {std::nullopt, addr_, senderPort};
  buffer.resize(static_cast<std::size_t>(n));
  return {std::move(buffer), addr_, senderPort};
}

SocketResult UDPServer::close() {
  if (!release()) return {false, SocketResult::kNotOpen};
  return {true, SocketResult::kCloseSuccess};
}

}  // namespace vantora
