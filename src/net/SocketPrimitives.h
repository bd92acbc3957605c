#pragma once
// Thin IPv4 UDP helpers over the POSIX socket calls. They work on plain descriptors
// and C text, report through integer results and never log.

#include <cstdint>

namespace vantora {

// Room for the longest dotted IPv4 text (15 characters) and its terminator.
inline constexpr int kAddressTextSize = 16;

// A bound datagram socket, or -1. Null, empty or "255.255.255.255" binds all
// interfaces with broadcast permitted; any other dotted address binds that
// address with address reuse. Text that is not a dotted address gives -1.
int udp_open_server(const char* address, std::int32_t port);
// An unbound datagram socket with address reuse set (the socket() result as is).
int udp_open_client();
// Permits sending to broadcast addresses: the setsockopt result, 0 or -1.
int udp_enable_broadcast(int fd);
// Resolves a host name or dotted text to dotted IPv4 text. out must hold
// kAddressTextSize zero-filled bytes. 0 on success, -1 when nothing resolves.
int udp_resolve_host(const char* host, char* out);
// Sends one datagram to the dotted address: bytes sent, or -1 (also for text
// that is not a dotted address).
int udp_send_to(int fd, const std::uint8_t* bytes, std::int32_t length, const char* address,
                std::int32_t port);
// Receives one datagram (cut to length). Writes the sender's dotted address
// (without terminator) into addressOut, of kAddressTextSize bytes, and its port
// into portOut. Returns the byte count, 0, or -1; after a failure the sender is 0.0.0.0:0.
int udp_receive_from(int fd, std::uint8_t* buffer, std::int32_t length, char* addressOut,
                     std::int32_t* portOut);
int udp_close(int fd);

}  // namespace vantora
