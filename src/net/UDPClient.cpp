/*
 * Sends datagrams to one endpoint that is resolved once, at construction, through the descriptor
 * owned by YSocket. Every send goes through the span overload, which turns udp_send_to's byte
 * count into a SocketResult.
 */
#include "net/UDPClient.h"

#include <limits>
#include <string>

#include "net/SocketPrimitives.h"

namespace vantora {

UDPClient::UDPClient(std::string_view addr, std::int64_t port) : YSocket("", 0) {
  char resolved[kAddressTextSize] = {};
  std::string host(addr);
  // On failure, addr_ and port_ keep the base's "" and 0, and no socket is opened.
  if (udp_resolve_host(host.c_str(), resolved) != 0) return;
  addr_ = std::string(resolved);
  port_ = port;
  adopt(udp_open_client());
}

SocketResult UDPClient::send(const std::vector<std::uint8_t>& bytes) {
  return send(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

SocketResult UDPClient::send(std::span<const std::uint8_t> bytes) {
  if (!fd_) return {false, SocketResult::kNotOpen};
  // udp_send_to takes an int32 length, so a larger span is refused rather than narrowed.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return {false, SocketResult::kSendError};
  }
  const auto length = static_cast<std::int32_t>(bytes.size());
  int sent = udp_send_to(*fd_, bytes.data(), length, addr_.c_str(), static_cast<std::int32_t>(port_));
  // A short count and -1 both report an error.
  if (sent == length) return {true, SocketResult::kSendSuccess};
  return {false, SocketResult::kSendError};
}

SocketResult UDPClient::sendText(std::string_view text) {
  // For "ab\0c" only "ab" is sent; without a NUL, find gives npos and substr keeps the whole text.
  std::string_view head = text.substr(0, text.find('\0'));
  return send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
}

void UDPClient::enableBroadcast() {
  if (fd_) udp_enable_broadcast(*fd_);
}

SocketResult UDPClient::close() {
  if (!release()) return {false, SocketResult::kNotOpen};
  return {true, SocketResult::kCloseSuccess};
}

}  // namespace vantora
