#pragma once
// Small helpers shared by the codec tests.

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "OscWire.h"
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

// A bundle datagram with this time tag holding these elements, each after its size.
inline constexpr auto bundleOf = &oscwire::bundle;

// The worked examples of the byte format, as hex text.
inline constexpr const char* kPing = "2F 70 69 6E 67 00 00 00 2C 00 00 00";
inline constexpr const char* kAbcOne = "2F 61 62 63 00 00 00 00 2C 69 00 00 00 00 00 01";
inline constexpr const char* kMixed =
    "2F 78 00 00 2C 4E 54 73 62 66 74 49 00 00 00 00 68 69 00 00 00 00 00 05 01 02 03 04 05 00 00 00 3F 80 "
    "00 00 "
    "00 00 00 00 00 00 00 01";
inline constexpr const char* kBundlePing =
    "23 62 75 6E 64 6C 65 00 00 00 00 00 00 00 00 01 00 00 00 0C 2F 70 69 6E 67 00 00 00 2C 00 00 00";

}  // namespace vantora::test
