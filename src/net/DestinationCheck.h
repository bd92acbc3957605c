#pragma once
// Whether a dotted IPv4 address names one host. The controller's address comes from the
// network, so a datagram aimed at it must never fan out to a whole network.

#include <optional>
#include <string>

namespace vantora {

// "unspecified", "multicast" or "broadcast" for an address that is not one host's;
// std::nullopt for a unicast address (and for text that is not dotted IPv4).
// Broadcast covers 255.255.255.255 and every address the routing table marks as a
// network's broadcast (192.168.1.255 on 192.168.1.0/24, 127.255.255.255 on loopback).
std::optional<std::string> nonUnicastKind(const std::string& dotted);

}  // namespace vantora
