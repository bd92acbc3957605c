#pragma once
// Low-level pieces of the OSC byte format shared by the writer and the reader:
// big-endian numbers, padded strings and argument payloads. Internal to the codec.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "osc/OSCValue.h"

namespace vantora::wire {

inline constexpr std::uint8_t kBundleMarker[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

// Payload of each type tag: a fixed size in bytes, or one of these.
inline constexpr signed char kUnknownTag = -1;
inline constexpr signed char kSizedByData = -2;  // a text or a blob

inline constexpr auto kTagPayload = [] {
  std::array<signed char, 256> sizes{};
  sizes.fill(kUnknownTag);
  sizes['i'] = sizes['f'] = 4;
  sizes['t'] = 8;
  sizes['T'] = sizes['F'] = sizes['N'] = sizes['I'] = 0;
  sizes['s'] = sizes['b'] = kSizedByData;
  return sizes;
}();

// Bytes taken by a padded OSC string of n bytes: always 1 to 4 zero bytes after it.
constexpr std::size_t paddedStringSize(std::size_t n) { return (n / 4 + 1) * 4; }
// Bytes taken by n raw bytes padded to a multiple of 4 (blob data).
constexpr std::size_t paddedSize(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

inline void writeU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

inline void writeU64(std::uint8_t* p, std::uint64_t v) {
  writeU32(p, static_cast<std::uint32_t>(v >> 32));
  writeU32(p + 4, static_cast<std::uint32_t>(v));
}

inline std::uint32_t readU32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline std::uint64_t readU64(const std::uint8_t* p) {
  return (std::uint64_t{readU32(p)} << 32) | readU32(p + 4);
}

inline std::int32_t readI32(const std::uint8_t* p) { return static_cast<std::int32_t>(readU32(p)); }

inline std::uint32_t floatBits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

inline float floatFromBits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Nearest single-precision value, ties to even; magnitudes past the float range become
// infinities as IEEE 754 rounding gives them, without relying on an out-of-range cast.
inline float toSingle(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isfinite(d) && std::fabs(d) > kMax) {
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half an ulp: the tie rounds up
    const float big = std::fabs(d) >= kOverflow ? std::numeric_limits<float>::infinity()
                                                : std::numeric_limits<float>::max();
    return d < 0 ? -big : big;
  }
  return static_cast<float>(d);
}

inline bool fitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Payload size of one value, or nullopt when it cannot be encoded.
inline std::optional<std::size_t> payloadSize(const OSCValue& value) {
  switch (value.index()) {
    case 0:
      return fitsInt32(std::get<std::int64_t>(value)) ? std::optional<std::size_t>(4) : std::nullopt;
    case 1:
    case 2:
      return 4;
    case 3:
      return paddedStringSize(std::get<std::string>(value).size());
    case 4:
      return 0;
    case 5: {
      const std::size_t n = std::get<Blob>(value).bytes.size();
      if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      return 4 + paddedSize(n);
    }
    case 6:
      return 0;
    case 7:
      return 8;
  }
  return std::nullopt;
}

// Writes the payload at p, which must have payloadSize(value) zeroed bytes.
inline void writePayload(const OSCValue& value, std::uint8_t* p) {
  switch (value.index()) {
    case 0:
      writeU32(p, static_cast<std::uint32_t>(std::get<std::int64_t>(value)));
      break;
    case 1:
      writeU32(p, floatBits(std::get<float>(value)));
      break;
    case 2:
      writeU32(p, floatBits(toSingle(std::get<double>(value))));
      break;
    case 3: {
      const std::string& s = std::get<std::string>(value);
      if (!s.empty()) std::memcpy(p, s.data(), s.size());
      break;
    }
    case 5: {
      const Bytes& b = std::get<Blob>(value).bytes;
      writeU32(p, static_cast<std::uint32_t>(b.size()));
      if (!b.empty()) std::memcpy(p + 4, b.data(), b.size());
      break;
    }
    case 7:
      writeU64(p, std::get<OSCTimetag>(value).value);
      break;
    default:
      break;  // booleans and impulses carry no payload
  }
}

}  // namespace vantora::wire
