#include "services/IPManager.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "services/Debug.h"
#include "services/DocumentsFolder.h"

namespace vantora {
namespace {

IPManager::InterfaceSource& sourceOverride() {
  static IPManager::InterfaceSource source;
  return source;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t codePoint;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      extra = 1;
      codePoint = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      extra = 2;
      codePoint = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      extra = 3;
      codePoint = byte & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (codePoint < kMinimum[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string describeError(const std::filesystem::path& path, int error) {
  return "The file \"" + path.filename().string() + "\" couldn't be read (" + path.string() +
         "): " + std::error_code(error, std::generic_category()).message();
}

// The whole file as UTF-8 text, or the reason it could not be read.
std::optional<std::string> readTextFile(const std::filesystem::path& path, std::string& reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = describeError(path, errno);
    return std::nullopt;
  }
  std::string text;
  std::array<char, 4096> chunk;
  for (;;) {
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      reason = describeError(path, errno);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!isValidUtf8(text)) {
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
    std::printf("Unable to read the IP address file: %s\n", kNoDocumentsFolderReason);
    std::fflush(stdout);
    Debug::log(kNoDocumentsFolderReason);
    return std::nullopt;
  }
  std::string reason;
  std::optional<std::string> text = readTextFile(*documents / "Vantora Studio" / "ip.txt", reason);
  if (!text) Debug::log(reason);
  return text;
}

}  // namespace

void IPManager::setInterfaceSource(InterfaceSource source) { sourceOverride() = std::move(source); }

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
    if (entry.family == AF_INET) {
      std::array<char, NI_MAXHOST> host{};
      // A failure leaves the buffer zeroed: the entry then names the empty address.
      ::getnameinfo(item->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                    NI_NUMERICHOST);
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
  if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_LOOPBACK) != 0) return false;
  std::string_view name(entry.name);
  return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
#endif
}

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
  if (cachedAddress) return cachedAddress;
  Debug::log("Try getting IP from device...");
  std::optional<std::vector<InterfaceEntry>> entries =
      sourceOverride() ? sourceOverride()() : systemInterfaces();
  if (!entries) {
    Debug::log("No address");
    return std::nullopt;
  }
  if (entries->empty()) {
    Debug::log("First address is invalid");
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
  if (!candidate) candidate = addressFromUserFile();
  cachedAddress = candidate;
  if (!candidate) {
    Debug::log("Could not find a valid IP address");
    return std::nullopt;
  }
  Debug::log("Address = " + *candidate);
  return candidate;
}

}  // namespace vantora
