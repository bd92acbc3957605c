#pragma once
// The computer's own IPv4 address as text, for the controller's handshake reply.
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

// One entry of the system's interface list (getifaddrs).
struct InterfaceEntry {
  std::string name;
  int family = 0;       // AF_INET, AF_INET6, AF_PACKET...
  std::string address;  // numeric host text for IPv4 entries (empty when it could not be read)
  unsigned flags = 0;   // IFF_UP, IFF_LOOPBACK...
};

// An accepted interface and its IPv4 address, for telling the user where to connect.
struct InterfaceAddress {
  std::string name;
  std::string address;
};

class IPManager {
 public:
  IPManager() = delete;

  // The cached address, else a search of the interfaces, else the user file
  // "<documents>/Vantora Studio/ip.txt" (read untrimmed). std::nullopt when nothing is found,
  // and at once, without a search, within kFailureMemorySeconds of a search that found nothing.
  static std::optional<std::string> getIPAddress();

  // Set at the end of every full search; a present value is returned from then on.
  static inline std::optional<std::string> cachedAddress;
  // A search that found nothing is not repeated for this long: every init and ping asks,
  // and the search reads the interface list and a file on the main thread.
  static constexpr double kFailureMemorySeconds = 5.0;
  // When the last search found nothing, on the clock below; absent after a success.
  static inline std::optional<double> failedAt;

  using Clock = std::function<double()>;  // seconds, steady
  // Tests hand in a fake clock; an empty function restores the steady clock.
  static void setClock(Clock clock);

  using InterfaceSource = std::function<std::optional<std::vector<InterfaceEntry>>()>;
  // Tests hand in a fixed list; an empty function restores the system list. Either way the
  // next call searches again.
  static void setInterfaceSource(InterfaceSource source);
  // getifaddrs as a list, entries without an address left out; std::nullopt when it fails.
  static std::optional<std::vector<InterfaceEntry>> systemInterfaces();
  // Every accepted IPv4 interface with its address, in the system's order; nothing is logged
  // or cached (the user may have several networks, and the controller sits on one of them).
  static std::vector<InterfaceAddress> acceptedAddresses();
  // Whether an IPv4 entry may name this computer (Linux: up, not loopback, en*/eth*/wl*).
  static bool isAcceptedInterface(const InterfaceEntry& entry);
};

}  // namespace vantora
