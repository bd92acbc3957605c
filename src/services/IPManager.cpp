/*
 * Finds the IPv4 address to report. getIPAddress scans the interfaces (from systemInterfaces or a
 * test-installed source) and keeps the last one that isAcceptedInterface admits. If none is
 * admitted, it falls back to the text of ip.txt in the documents folder's "Vantora Studio" folder.
 * A found address is cached in cachedAddress and returned from then on without a rescan. A failure
 * stores failedAt on the steady or test clock, so calls within kFailureMemorySeconds return
 * nothing without scanning or logging. setInterfaceSource clears failedAt so that a new source is
 * tried at once.
 */
#include "services/IPManager.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "diagnostics/Diagnostics.h"
#include "osc/Utf8.h"
#include "services/Debug.h"
#include "services/DocumentsFolder.h"

namespace vantora {
namespace {

IPManager::InterfaceSource& sourceOverride() {
  static IPManager::InterfaceSource source;
  return source;
}

IPManager::Clock& clockOverride() {
  static IPManager::Clock clock;
  return clock;
}

// A steady clock, in seconds, so wall-clock changes neither shorten nor stretch the failure
// memory.
double clockNow() {
  if (clockOverride()) return clockOverride()();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string describeError(const std::filesystem::path& path, int error) {
  return "The file \"" + path.filename().string() + "\" couldn't be read (" + path.string() +
         "): " + std::error_code(error, std::generic_category()).message();
}

// The user file holds one address; anything bigger is not what the user meant to put there.
constexpr std::size_t kUserFileLimit = 256;

// The whole file as UTF-8 text, or the reason it could not be read. Only a regular file of
// at most kUserFileLimit bytes is read, and opening never waits: a FIFO or a device put in
// its place, or a huge file, is refused like an unreadable file.
std::optional<std::string> readTextFile(const std::filesystem::path& path, std::string& reason) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal put
  // there from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    reason = describeError(path, errno);
    return std::nullopt;
  }
  // Each refusal closes the descriptor itself, so every failing path after the open releases it.
  auto refuse = [&](const std::string& why) {
    reason = "The file \"" + path.filename().string() + "\" couldn't be read (" + path.string() + "): " + why;
    ::close(fd);
    return std::nullopt;
  };
  struct stat info;
  if (::fstat(fd, &info) != 0) return refuse(std::error_code(errno, std::generic_category()).message());
  if (!S_ISREG(info.st_mode)) return refuse("it is not a regular file");
  if (info.st_size > static_cast<off_t>(kUserFileLimit))
    return refuse("it is larger than " + std::to_string(kUserFileLimit) + " bytes");
  // One byte more than allowed tells a file that grew since fstat.
  std::array<char, kUserFileLimit + 1> content;
  std::size_t size = 0;
  // The loop reads until end of file or a full buffer. A file that was 256 bytes at fstat but has
  // grown to 300 fills all 257 bytes and is refused below.
  while (size < content.size()) {
    ssize_t got = ::read(fd, content.data() + size, content.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return refuse(std::error_code(errno, std::generic_category()).message());
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > kUserFileLimit) return refuse("it is larger than " + std::to_string(kUserFileLimit) + " bytes");
  ::close(fd);
  std::string text(content.data(), size);
  // Text that is not valid UTF-8 is refused. Valid text is returned unchanged, including any
  // trailing newline.
  if (!utf8::isValid(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
    reason = "The file \"" + path.filename().string() + "\" couldn't be read (" + path.string() +
             "): it is not valid UTF-8 text";
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> addressFromUserFile() {
  Debug::log("Try getting IP from user file...");
  std::optional<std::filesystem::path> documents = documentsFolder();
  if (!documents) {
    // Every init or ping may come here: the line has a budget.
    Diagnostics::line(DiagnosticStream::Out, "ip file",
                      std::string("Unable to read the IP address file: ") + kNoDocumentsFolderReason);
    // The reason also goes to the debug log, which has no such budget.
    Debug::log(kNoDocumentsFolderReason);
    return std::nullopt;
  }
  std::string reason;
  std::optional<std::string> text = readTextFile(*documents / "Vantora Studio" / "ip.txt", reason);
  if (!text) Debug::log(reason);
  return text;
}

}  // namespace

void IPManager::setInterfaceSource(InterfaceSource source) {
  sourceOverride() = std::move(source);
  // A new source must not wait out a failure that the old one caused.
  failedAt.reset();
}

void IPManager::setClock(Clock clock) { clockOverride() = std::move(clock); }

std::optional<std::vector<InterfaceEntry>> IPManager::systemInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceEntry> entries;
  for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_name == nullptr) continue;
    InterfaceEntry entry;
    entry.name = item->ifa_name;
    entry.family = item->ifa_addr->sa_family;
    entry.flags = item->ifa_flags;
    // Only IPv4 entries get an address, since sizeof(sockaddr_in) fits only them. Other families
    // keep an empty address and serve only for the family log.
    if (entry.family == AF_INET) {
      std::array<char, NI_MAXHOST> host{};
      // A failure leaves the buffer zeroed: the entry then names the empty address.
      ::getnameinfo(item->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                    NI_NUMERICHOST);
      // Forces a terminator even if getnameinfo filled the whole buffer.
      host.back() = '\0';
      entry.address = host.data();
    }
    entries.push_back(std::move(entry));
  }
  ::freeifaddrs(list);
  return entries;
}

bool IPManager::isAcceptedInterface(const InterfaceEntry& entry) {
  if (entry.family != AF_INET) return false;
#if defined(__APPLE__)
  return entry.name == "en0" || entry.name == "en2" || entry.name == "en3" || entry.name == "en4";
#else
  // Elsewhere the interface must be up and not loopback, with a name like "eth0", "enp3s0" or
  // "wlan0". Names such as "lo" or "docker0" are turned away.
  if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_LOOPBACK) != 0) return false;
  std::string_view name(entry.name);
  return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
#endif
}

// Lists every accepted entry with a non-empty address. It ignores the cache and the failure
// memory.
std::vector<InterfaceAddress> IPManager::acceptedAddresses() {
  std::optional<std::vector<InterfaceEntry>> entries =
      sourceOverride() ? sourceOverride()() : systemInterfaces();
  std::vector<InterfaceAddress> accepted;
  if (!entries) return accepted;
  for (const InterfaceEntry& entry : *entries) {
    if (isAcceptedInterface(entry) && !entry.address.empty()) accepted.push_back({entry.name, entry.address});
  }
  return accepted;
}

std::optional<std::string> IPManager::getIPAddress() {
  // Once an address is found it is returned for good, even if the interfaces change later.
  if (cachedAddress) return cachedAddress;
  const double now = clockNow();
  // The failure memory also ends if the clock runs backwards: with a failure at 100, a call at 99
  // scans again.
  if (failedAt && now >= *failedAt && now - *failedAt < kFailureMemorySeconds) return std::nullopt;
  Debug::log("Try getting IP from device...");
  std::optional<std::vector<InterfaceEntry>> entries =
      sourceOverride() ? sourceOverride()() : systemInterfaces();
  if (!entries) {
    Debug::log("No address");
    failedAt = now;
    return std::nullopt;
  }
  // An empty list is a failure straight away; the user file is not tried.
  if (entries->empty()) {
    Debug::log("First address is invalid");
    failedAt = now;
    return std::nullopt;
  }
  std::optional<std::string> candidate;
  for (const InterfaceEntry& entry : *entries) {
    Debug::log("Address family : " + std::to_string(static_cast<unsigned>(entry.family)));
    if (entry.family != AF_INET) continue;
    Debug::log("Interface name : " + entry.name);
    if (!isAcceptedInterface(entry)) continue;
    Debug::log("Address : " + entry.address);
    candidate = entry.address;  // no early stop: the last accepted entry wins
  }
  // The user file is tried only when no interface qualifies.
  if (!candidate) candidate = addressFromUserFile();
  // A failed lookup also clears the cache.
  cachedAddress = candidate;
  if (!candidate) {
    Debug::log("Could not find a valid IP address");
    failedAt = now;
    return std::nullopt;
  }
  failedAt.reset();
  Debug::log("Address = " + *candidate);
  return candidate;
}

}  // namespace vantora
