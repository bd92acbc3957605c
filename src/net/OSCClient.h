#pragma once
// Sends OSC packets to one UDP endpoint, one datagram each.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "net/UDPClient.h"
#include "osc/OSCElement.h"

namespace vantora {

class OSCClient {
 public:
  static constexpr std::size_t kMaxPacketSize = 9216;

  // allowBroadcast: whether broadcast destinations may be sent to. A client aimed at an
  // address that came from the network passes false, and the kernel then refuses them.
  OSCClient(std::string address, std::int64_t port, bool allowBroadcast = true);
  ~OSCClient();  // closes the socket
  OSCClient(const OSCClient&) = delete;
  OSCClient& operator=(const OSCClient&) = delete;

  const std::string& address() const { return address_; }
  std::int64_t port() const { return port_; }
  void setAddress(std::string address);  // closes the socket and opens a new one
  void setPort(std::int64_t port);       // closes the socket and opens a new one
  const UDPClient& client() const { return *client_; }

  // Encodes and sends; refuses (one stdout line) packets over 9216 bytes and
  // elements that cannot be encoded. Results are not reported.
  void send(const OSCElement& element);
  // Sends bytes that already are one packet, exactly as they are: a received datagram passed on.
  // Refuses (one stdout line) more than 9216 bytes. Allocates nothing.
  void sendBytes(std::span<const std::uint8_t> packet);

 private:
  void replaceClient();
  std::string address_;
  std::int64_t port_;
  bool allowBroadcast_;
  std::unique_ptr<UDPClient> client_;
};

}  // namespace vantora
