#include "osc/OSCDecoder.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "diagnostics/Diagnostics.h"
#include "diagnostics/SystemLog.h"
#include "osc/OSCLimits.h"
#include "osc/Utf8.h"
#include "osc/WireFormat.h"

namespace vantora {

namespace {

void reportUnknownType() { printLine("unknown osc type"); }

const std::uint8_t* findZero(const std::uint8_t* from, const std::uint8_t* end) {
  return static_cast<const std::uint8_t*>(std::memchr(from, 0, static_cast<std::size_t>(end - from)));
}

// Reads the argument data announced by the type tags. Every item, padding included, must lie
// inside the data; anything cut short makes the message nothing. Reading goes on to the last
// tag so that each unrecognised tag reports itself.
bool readArguments(std::string_view tags, const std::uint8_t* p, const std::uint8_t* end,
                   std::vector<OSCArgument>& out) {
  bool ok = true;      // the message survives
  bool inData = true;  // p still points at the next payload
  auto take = [&](std::size_t n) -> const std::uint8_t* {
    if (!inData || static_cast<std::size_t>(end - p) < n) {
      inData = false;
      ok = false;
      return nullptr;
    }
    const std::uint8_t* at = p;
    p += n;
    return at;
  };

  for (std::size_t i = 0; i < tags.size(); i += utf8::sequenceLength(static_cast<unsigned char>(tags[i]))) {
    const auto lead = static_cast<unsigned char>(tags[i]);
    switch (lead) {
      case 'i':
        if (const std::uint8_t* at = take(4); at && ok) out.emplace_back(std::int64_t{wire::readI32(at)});
        break;
      case 'f':
        if (const std::uint8_t* at = take(4); at && ok)
          out.emplace_back(wire::floatFromBits(wire::readU32(at)));
        break;
      case 't':
        if (const std::uint8_t* at = take(8); at && ok) out.emplace_back(OSCTimetag{wire::readU64(at)});
        break;
      case 's': {
        if (!inData) break;
        const std::uint8_t* zero = findZero(p, end);
        if (!zero) {
          inData = ok = false;
          break;
        }
        const auto length = static_cast<std::size_t>(zero - p);
        const std::uint8_t* at = take(wire::paddedStringSize(length));
        if (!at) break;
        if (!utf8::isValid(at, length)) ok = false;
        if (ok) out.emplace_back(std::string(reinterpret_cast<const char*>(at), length));
        break;
      }
      case 'b': {
        const std::uint8_t* sizeAt = take(4);
        if (!sizeAt) break;
        const std::int32_t size = wire::readI32(sizeAt);
        if (size < 0) {
          inData = ok = false;
          break;
        }
        const std::uint8_t* at = take(wire::paddedSize(static_cast<std::size_t>(size)));
        if (at && ok) out.emplace_back(Blob{Bytes(at, at + size)});
        break;
      }
      case 'T':
        if (ok) out.emplace_back(true);
        break;
      case 'F':
        if (ok) out.emplace_back(false);
        break;
      case 'N':
        if (ok) out.emplace_back(std::nullopt);
        break;
      case 'I':
        if (ok) out.emplace_back(Impulse{});
        break;
      default:
        reportUnknownType();
        ok = false;
    }
  }
  return ok;
}

// Payload size of a tag whose payload has a fixed size, or -1 for any other tag.
constexpr auto kFixedPayload = [] {
  std::array<signed char, 256> sizes{};
  sizes.fill(-1);
  sizes['i'] = 4;
  sizes['f'] = 4;
  sizes['t'] = 8;
  sizes['T'] = sizes['F'] = sizes['N'] = sizes['I'] = 0;
  return sizes;
}();

// The common case: only fixed-size arguments, all present. Checks the data once and reads
// without further tests; false (and nothing appended) when the general reader must decide.
bool readFixedArguments(std::string_view tags, const std::uint8_t* p, const std::uint8_t* end,
                        std::vector<OSCArgument>& out) {
  std::size_t needed = 0;
  for (const char tag : tags) {
    const int size = kFixedPayload[static_cast<unsigned char>(tag)];
    if (size < 0) return false;
    needed += static_cast<std::size_t>(size);
  }
  if (static_cast<std::size_t>(end - p) < needed) return false;
  for (const char tag : tags) {
    switch (tag) {
      case 'i':
        out.emplace_back(std::int64_t{wire::readI32(p)});
        p += 4;
        break;
      case 'f':
        out.emplace_back(wire::floatFromBits(wire::readU32(p)));
        p += 4;
        break;
      case 't':
        out.emplace_back(OSCTimetag{wire::readU64(p)});
        p += 8;
        break;
      case 'T':
        out.emplace_back(true);
        break;
      case 'F':
        out.emplace_back(false);
        break;
      case 'N':
        out.emplace_back(std::nullopt);
        break;
      default:
        out.emplace_back(Impulse{});
        break;  // 'I'
    }
  }
  return true;
}

OSCMessagePtr decodeMessageAt(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return nullptr;
  const std::uint8_t* end = bytes + size;
  const std::uint8_t* addressEnd = findZero(bytes, end);
  if (!addressEnd) return nullptr;
  const auto addressLength = static_cast<std::size_t>(addressEnd - bytes);
  const std::optional<ValidatedAddress> address = OSCAddressPattern::validateWireAddress(
      std::string_view(reinterpret_cast<const char*>(bytes), addressLength));
  if (!address) return nullptr;  // not UTF-8, or not a valid pattern
  const std::size_t tagStart = wire::paddedStringSize(addressLength);
  if (tagStart > size) return nullptr;  // the address's padding runs past the end
  auto message = std::make_shared<OSCMessage>(*address);
  const std::uint8_t* tags = bytes + tagStart;
  const std::uint8_t* tagEnd = findZero(tags, end);
  if (!tagEnd) return message;  // no type tag string: no arguments
  const auto tagLength = static_cast<std::size_t>(tagEnd - tags);
  if (tagLength == 0) return nullptr;  // a zero byte where "," belongs
  const std::size_t argStart = tagStart + wire::paddedStringSize(tagLength);
  if (argStart > size) return nullptr;  // the type tag string's padding runs past the end
  // The first byte, normally ",", is not compared.
  const std::string_view tagChars(reinterpret_cast<const char*>(tags + 1), tagLength - 1);
  std::vector<OSCArgument>& arguments = message->arguments();
  arguments.reserve(tagChars.size());
  if (readFixedArguments(tagChars, bytes + argStart, end, arguments)) return message;  // plain ASCII tags
  if (!utf8::isValid(tags + 1, tagLength - 1)) return nullptr;
  if (!readArguments(tagChars, bytes + argStart, end, arguments)) return nullptr;
  return message;
}

OSCBundlePtr decodeBundleAt(const std::uint8_t* bytes, std::size_t size, int depth) {
  if (size < 16 || depth >= kMaxBundleDepth) return nullptr;
  auto bundle = std::make_shared<OSCBundle>(wire::readU64(bytes + 8));
  bool ok = true;
  std::size_t pos = 16;
  while (pos < size) {
    if (size - pos < 4) return nullptr;  // a size cut short
    const std::int32_t elementSize = wire::readI32(bytes + pos);
    pos += 4;
    if (elementSize < 0 || static_cast<std::size_t>(elementSize) > size - pos) return nullptr;
    const std::uint8_t* element = bytes + pos;
    const auto length = static_cast<std::size_t>(elementSize);
    pos += length;
    OSCElementPtr decoded;
    if (length >= 8 && std::memcmp(element, wire::kBundleMarker, 8) == 0)
      decoded = decodeBundleAt(element, length, depth + 1);
    else
      decoded = decodeMessageAt(element, length);
    // A lost element loses the whole bundle, but the rest is still read for its reports.
    if (!decoded) ok = false;
    if (ok) bundle->elements().push_back(std::move(decoded));
  }
  return ok ? bundle : nullptr;
}

}  // namespace

OSCElementPtr decodePacket(const std::uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr) size = 0;
  if (size > 0 && bytes[0] == '/') return decodeMessageAt(bytes, size);
  if (size < 9) {
    systemLog("Invalid OSCPacket: data must begin with #bundle\\0 or /");
    return nullptr;
  }
  if (std::memcmp(bytes, wire::kBundleMarker, 8) == 0) return decodeBundleAt(bytes, size, 0);
  return nullptr;
}

OSCMessagePtr decodeMessage(const std::uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr) return nullptr;
  return decodeMessageAt(bytes, size);
}

OSCBundlePtr decodeBundle(const std::uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr) return nullptr;
  return decodeBundleAt(bytes, size, 0);
}

}  // namespace vantora
