#pragma once
// Small helpers shared by the codec tests.

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "osc/OSCBundle.h"
#include "osc/OSCMessage.h"

namespace vantora::test {

// "2F 70 00" -> bytes
inline Bytes hex(std::string_view text) {
  Bytes out;
  std::istringstream in{std::string(text)};
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

inline std::string toHex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes encode(const OSCElement& element) {
  std::optional<Bytes> data = element.data();
  return data ? *data : Bytes{};
}

}  // namespace vantora::test
