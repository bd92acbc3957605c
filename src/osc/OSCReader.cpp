#include "osc/OSCReader.h"

#include <bit>
#include <cstring>
#include <string>

#include "diagnostics/Diagnostics.h"
#include "diagnostics/SystemLog.h"
#include "osc/OSCLimits.h"
#include "osc/Utf8.h"

namespace vantora {

struct OSCReaderAccess {
  static OSCMessageView message(ValidatedAddress address, const std::uint8_t* bytes, std::size_t size,
                                const char* tags, std::size_t tagCount, std::size_t argumentsAt) {
    return OSCMessageView(address, bytes, size, tags, tagCount, argumentsAt);
  }
  static OSCBundleView bundle(const std::uint8_t* bytes, std::size_t size) {
    return OSCBundleView(bytes, size);
  }
  static ValidatedAddress checked(std::string_view address) { return ValidatedAddress(address); }
};

namespace {

void reportUnknownType() { printLine("unknown osc type"); }

const std::uint8_t* findZero(const std::uint8_t* from, const std::uint8_t* end) {
  return static_cast<const std::uint8_t*>(std::memchr(from, 0, static_cast<std::size_t>(end - from)));
}

bool startsWithBundleMarker(const std::uint8_t* bytes, std::size_t size) {
  return size >= 8 && std::memcmp(bytes, wire::kBundleMarker, 8) == 0;
}

using wire::kSizedByData;
using wire::kTagPayload;
using wire::kUnknownTag;

struct SizedPayload {
  std::size_t length;   // the text's bytes before its zero, or the blob's size
  std::size_t advance;  // bytes taken, padding included
};

// The text ("s") or blob ("b") payload at p, or nullopt when it, or its padding, runs past end.
std::optional<SizedPayload> sizedPayload(char tag, const std::uint8_t* p, const std::uint8_t* end) {
  const auto left = static_cast<std::size_t>(end - p);
  if (tag == 's') {
    const std::uint8_t* zero = findZero(p, end);
    if (!zero) return std::nullopt;
    const auto length = static_cast<std::size_t>(zero - p);
    const std::size_t advance = wire::paddedStringSize(length);
    if (advance > left) return std::nullopt;
    return SizedPayload{length, advance};
  }
  if (left < 4) return std::nullopt;
  const std::int32_t size = wire::readI32(p);
  if (size < 0) return std::nullopt;
  const std::size_t advance = 4 + wire::paddedSize(static_cast<std::size_t>(size));
  if (advance > left) return std::nullopt;
  return SizedPayload{static_cast<std::size_t>(size), advance};
}

// The argument data announced by the tag characters must lie inside the message, padding
// included, and every text must be UTF-8. Each unrecognised tag character reports itself with
// one line, whatever else is wrong, unless the tag characters are not UTF-8 at all: then the
// message is dropped without a line.
bool checkArgumentsOneByOne(const char* tags, std::size_t count, const std::uint8_t* p,
                            const std::uint8_t* end) {
  std::size_t unknown = 0;
  bool fits = true;
  bool wide = false;  // a byte outside ASCII: a multi-byte character counts as one tag
  for (std::size_t i = 0; i < count;) {
    const auto c = static_cast<unsigned char>(tags[i]);
    if (c >= 0x80) {
      wide = true;
      ++unknown;
      i += utf8::sequenceLength(c);
      continue;
    }
    ++i;
    const signed char payload = kTagPayload[c];
    if (payload == kUnknownTag) {
      ++unknown;
    } else if (!fits) {
      // Nothing more to read; only the unrecognised tags still count.
    } else if (payload >= 0) {
      if (static_cast<std::size_t>(end - p) < static_cast<std::size_t>(payload))
        fits = false;
      else
        p += payload;
    } else if (const std::optional<SizedPayload> sized = sizedPayload(static_cast<char>(c), p, end);
               !sized || (c == 's' && !utf8::isValid(p, sized->length))) {
      fits = false;
    } else {
      p += sized->advance;
    }
  }
  if (wide && !utf8::isValid(reinterpret_cast<const std::uint8_t*>(tags), count)) return false;
  for (std::size_t k = 0; k < unknown; ++k) reportUnknownType();
  return fits && unknown == 0;
}

// The common case first: only known tags with payloads of a fixed size, and all of them present.
bool checkArguments(const char* tags, std::size_t count, const std::uint8_t* p, const std::uint8_t* end) {
  std::size_t needed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const signed char payload = kTagPayload[static_cast<unsigned char>(tags[i])];
    if (payload < 0) return checkArgumentsOneByOne(tags, count, p, end);
    needed += static_cast<std::size_t>(payload);
  }
  return needed <= static_cast<std::size_t>(end - p) || checkArgumentsOneByOne(tags, count, p, end);
}

// The zero byte that ends a string starting at p, or nullptr. Strings start on a 4-byte boundary
// and are short, so a word at a time finds the zero sooner than a call to memchr.
const std::uint8_t* findStringEnd(const std::uint8_t* p, const std::uint8_t* end) {
  for (; end - p >= 4; p += 4) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    // The lowest flag marks the first zero byte: a false flag only follows a zero.
    const std::uint32_t zeros = (w - 0x01010101u) & ~w & 0x80808080u;
    if (zeros == 0) continue;
    if constexpr (std::endian::native == std::endian::little) return p + std::countr_zero(zeros) / 8;
    break;
  }
  return findZero(p, end);
}

// Where the parts of a message lie.
struct MessageLayout {
  std::size_t addressLength;
  const char* tags;  // after the type tag string's first byte
  std::size_t tagCount;
  std::size_t argumentsAt;
};

// The address's padding and the type tag string's lie inside the message, and a type tag string
// present is not empty. Without one the message has no arguments.
[[gnu::always_inline]] inline std::optional<MessageLayout> layoutAfterAddress(const std::uint8_t* bytes,
                                                                              std::size_t size,
                                                                              std::size_t addressLength) {
  const std::size_t tagStart = wire::paddedStringSize(addressLength);
  if (tagStart > size) return std::nullopt;
  const std::uint8_t* tags = bytes + tagStart;
  const std::uint8_t* tagEnd = findStringEnd(tags, bytes + size);
  if (!tagEnd) return MessageLayout{addressLength, reinterpret_cast<const char*>(tags), 0, size};
  const auto tagLength = static_cast<std::size_t>(tagEnd - tags);
  if (tagLength == 0) return std::nullopt;  // a zero byte where "," belongs
  const std::size_t argumentsAt = tagStart + wire::paddedStringSize(tagLength);
  if (argumentsAt > size) return std::nullopt;
  // The first byte, normally ",", is not compared.
  return MessageLayout{addressLength, reinterpret_cast<const char*>(tags + 1), tagLength - 1, argumentsAt};
}

// Inlined into its callers, so that the view is built in their result: copying it through the stack
// costs more than the checks.
[[gnu::always_inline]] inline std::optional<OSCMessageView> checkMessage(const std::uint8_t* bytes,
                                                                         std::size_t size) {
  // No zero byte, not UTF-8, or not a valid pattern.
  const std::optional<ValidatedAddress> address = OSCAddressPattern::readWireAddress(bytes, size);
  if (!address) return std::nullopt;
  const std::optional<MessageLayout> layout = layoutAfterAddress(bytes, size, address->text().size());
  if (!layout) return std::nullopt;
  if (!checkArguments(layout->tags, layout->tagCount, bytes + layout->argumentsAt, bytes + size))
    return std::nullopt;
  return OSCReaderAccess::message(*address, bytes, size, layout->tags, layout->tagCount, layout->argumentsAt);
}

bool checkBundle(const std::uint8_t* bytes, std::size_t size, int depth) {
  if (size < 16 || depth >= kMaxBundleDepth) return false;
  bool ok = true;
  std::size_t pos = 16;
  while (pos < size) {
    if (size - pos < 4) return false;  // a size cut short
    const std::int32_t elementSize = wire::readI32(bytes + pos);
    pos += 4;
    if (elementSize < 0 || static_cast<std::size_t>(elementSize) > size - pos) return false;
    const std::uint8_t* element = bytes + pos;
    const auto length = static_cast<std::size_t>(elementSize);
    pos += length;
    // A bad element loses the whole bundle, but the rest is still read for its reports.
    const bool good = startsWithBundleMarker(element, length) ? checkBundle(element, length, depth + 1)
                                                              : checkMessage(element, length).has_value();
    ok = ok && good;
  }
  return ok;
}

}  // namespace

void OSCArgumentView::appendTo(std::vector<OSCArgument>& slots) const {
  switch (tag_) {
    case 'i':
      slots.emplace_back(std::in_place, std::in_place_type<std::int64_t>, int32());
      break;
    case 'f':
      slots.emplace_back(std::in_place, std::in_place_type<float>, float32());
      break;
    case 's':
      slots.emplace_back(std::in_place, std::in_place_type<std::string>, string());
      break;
    case 'b':
      slots.emplace_back(std::in_place, std::in_place_type<Blob>, Blob{Bytes(blob().begin(), blob().end())});
      break;
    case 'T':
    case 'F':
      slots.emplace_back(std::in_place, std::in_place_type<bool>, boolean());
      break;
    case 't':
      slots.emplace_back(std::in_place, std::in_place_type<OSCTimetag>, OSCTimetag{timetag()});
      break;
    case 'I':
      slots.emplace_back(std::in_place, std::in_place_type<Impulse>);
      break;
    default:
      slots.emplace_back(std::nullopt);  // 'N'
  }
}

void OSCArgumentIterator::loadSized() {
  // The message was checked, so the payload is there.
  const SizedPayload sized = *sizedPayload(*tag_, data_, end_);
  current_.length_ = static_cast<std::uint32_t>(sized.length);
  advance_ = sized.advance;
}

OSCPacketView OSCElementIterator::operator*() const {
  const auto size = static_cast<std::size_t>(wire::readI32(at_));
  const std::uint8_t* element = at_ + 4;
  if (startsWithBundleMarker(element, size)) return OSCReaderAccess::bundle(element, size);
  // The bundle was checked, so the element is a valid message: only find its parts again.
  const auto addressLength = static_cast<std::size_t>(findStringEnd(element, element + size) - element);
  const MessageLayout layout = *layoutAfterAddress(element, size, addressLength);
  return OSCReaderAccess::message(OSCReaderAccess::checked(std::string_view(
                                      reinterpret_cast<const char*>(element), layout.addressLength)),
                                  element, size, layout.tags, layout.tagCount, layout.argumentsAt);
}

OSCElementIterator& OSCElementIterator::operator++() {
  at_ += 4 + static_cast<std::size_t>(wire::readI32(at_));
  return *this;
}

std::optional<OSCMessageView> readMessage(const std::uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr) return std::nullopt;
  return checkMessage(bytes, size);
}

std::optional<OSCBundleView> readBundle(const std::uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr || !checkBundle(bytes, size, 0)) return std::nullopt;
  return OSCReaderAccess::bundle(bytes, size);
}

std::optional<OSCPacketView> readPacket(const std::uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr) size = 0;
  if (size > 0 && bytes[0] == '/') return checkMessage(bytes, size);
  if (size < 9) {
    systemLog("Invalid OSCPacket: data must begin with #bundle\\0 or /");
    return std::nullopt;
  }
  if (startsWithBundleMarker(bytes, size)) return readBundle(bytes, size);
  return std::nullopt;
}

}  // namespace vantora
