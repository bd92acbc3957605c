/*
 * Sends OSC packets through one UDPClient held for the current address and port. Changing either
 * closes that socket and opens a new one with the same broadcast permission. send encodes an
 * element first, then shares sendBytes' size check with already-encoded datagrams.
 */
#include "net/OSCClient.h"

#include <optional>

#include "diagnostics/Diagnostics.h"
#include "net/SocketPrimitives.h"

namespace vantora {
namespace {

// Every socket of one client has the same broadcast permission.
std::unique_ptr<UDPClient> openClient(const std::string& address, std::int64_t port, bool allowBroadcast) {
  auto client = std::make_unique<UDPClient>(address, port);
  if (allowBroadcast) client->enableBroadcast();
  return client;
}

}  // namespace

OSCClient::OSCClient(std::string address, std::int64_t port, bool allowBroadcast)
    : address_(std::move(address)),
      port_(port),
      allowBroadcast_(allowBroadcast),
      client_(openClient(address_, port_, allowBroadcast_)) {}

OSCClient::~OSCClient() { client_->close(); }

void OSCClient::setAddress(std::string address) {
  address_ = std::move(address);
  replaceClient();
}

void OSCClient::setPort(std::int64_t port) {
  port_ = port;
  replaceClient();
}

void OSCClient::replaceClient() {
  // The old socket is closed before its replacement opens.
  client_->close();
  client_ = openClient(address_, port_, allowBroadcast_);
}

void OSCClient::send(const OSCElement& element) {
  std::optional<Bytes> packet = element.data();
  if (!packet) {
    printLine("OSCPacket cannot be encoded (an integer outside 32 bits or an element too long); not sent");
    return;
  }
  sendBytes(*packet);
}

void OSCClient::sendBytes(std::span<const std::uint8_t> packet) {
  // The receiving side reads at most 9216 bytes per datagram.
  if (packet.size() > kMaxPacketSize) {
    printLine("OSCPacket is too large. Must be smaller than 9200 bytes");
    return;
  }
  client_->send(packet);
}

}  // namespace vantora
