#pragma once
// Reads a datagram in place: address, type tags and arguments are views into the caller's bytes,
// and nothing is allocated. The checks are the decoder's own (bounds, padding, the address rules,
// the known tags), with the same outcome and the same lines for a bad packet; the decoder builds its
// shared objects from a view that these functions checked (see OSCDecoder.h).
//
// The road of one datagram on the hot path, as a receiver uses it:
//
//   std::optional<OSCPacketView> packet = readPacket(bytes, size);   // bad packet: its line, nullopt
//   if (!packet) return;
//   const OSCMessageView* message = std::get_if<OSCMessageView>(&*packet);
//   if (!message) { handle(decodeBundle(std::get<OSCBundleView>(*packet))); return; }  // rare
//   if (message->address() == "/live/midi/note_on") {
//     if (auto a = message->integers<3>()) sendNoteOn((*a)[0], (*a)[1], (*a)[2]);  // read in place
//   } else if (isConnectionAddress(message->address())) {
//     handle(decodeMessage(*message));  // rare: builds the shared OSCMessage without checking again
//   } else {
//     relay(message->bytes());  // the datagram exactly as it came
//   }
//
// What a relay sends is what came: a datagram that the checks tolerate (bytes after the last
// argument, a first tag byte other than ",", padding that is not zero) leaves with those bytes,
// where encoding the decoded message would write them the regular way.
//
// A view lives no longer than the bytes it looks at. Stateless; safe on any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "osc/OSCAddressPattern.h"
#include "osc/OSCValue.h"
#include "osc/WireFormat.h"

namespace vantora {

// One argument of a checked message. Ask for the value that matches tag(); the others are not
// meaningful ("i" int32, "f" float32, "s" string, "b" blob, "t" timetag, "T"/"F" boolean;
// "N" and "I" carry nothing).
class OSCArgumentView {
 public:
  char tag() const { return tag_; }
  std::int32_t int32() const { return wire::readI32(at_); }
  float float32() const { return wire::floatFromBits(wire::readU32(at_)); }
  std::string_view string() const { return {reinterpret_cast<const char*>(at_), length_}; }
  std::span<const std::uint8_t> blob() const { return {at_ + 4, length_}; }
  Timetag timetag() const { return wire::readU64(at_); }
  bool boolean() const { return tag_ == 'T'; }
  // Appends the slot the decoder stores for this argument, built in place (allocates for a text
  // or a blob).
  void appendTo(std::vector<OSCArgument>& slots) const;

 private:
  friend class OSCArgumentIterator;
  char tag_ = 0;
  std::uint32_t length_ = 0;          // text length or blob size
  const std::uint8_t* at_ = nullptr;  // the payload
};

// Walks the arguments of a checked message, payload by payload.
class OSCArgumentIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = OSCArgumentView;
  using difference_type = std::ptrdiff_t;
  using pointer = const OSCArgumentView*;
  using reference = const OSCArgumentView&;

  OSCArgumentIterator() = default;
  OSCArgumentIterator(const char* tag, const char* tagEnd, const std::uint8_t* data, const std::uint8_t* end)
      : tag_(tag), tagEnd_(tagEnd), data_(data), end_(end) {
    if (tag_ != tagEnd_) load();
  }

  const OSCArgumentView& operator*() const { return current_; }
  const OSCArgumentView* operator->() const { return &current_; }
  OSCArgumentIterator& operator++() {
    data_ += advance_;
    if (++tag_ != tagEnd_) load();
    return *this;
  }
  friend bool operator==(const OSCArgumentIterator& a, const OSCArgumentIterator& b) {
    return a.tag_ == b.tag_;
  }

 private:
  void load() {
    current_.tag_ = *tag_;
    current_.at_ = data_;
    const signed char payload = wire::kTagPayload[static_cast<unsigned char>(*tag_)];
    if (payload >= 0)
      advance_ = static_cast<std::size_t>(payload);
    else
      loadSized();
  }
  void loadSized();  // a text or a blob: its length and padding come from the data
  const char* tag_ = nullptr;
  const char* tagEnd_ = nullptr;
  const std::uint8_t* data_ = nullptr;  // the payload of *tag_
  const std::uint8_t* end_ = nullptr;   // the end of the message
  OSCArgumentView current_;
  std::size_t advance_ = 0;  // bytes taken by the current payload
};

// A message that passed every check of the decoder.
class OSCMessageView {
 public:
  // The address text: well-formed UTF-8 and a valid pattern.
  std::string_view address() const { return address_.text(); }
  const ValidatedAddress& checkedAddress() const { return address_; }
  // The tag characters without the type tag string's first byte (normally ","); each is one
  // of the known ASCII tags. Empty for a message without a type tag string.
  std::string_view typeTags() const { return {tags_, tagCount_}; }
  std::size_t argumentCount() const { return tagCount_; }
  OSCArgumentIterator begin() const {
    return {tags_, tags_ + tagCount_, bytes_ + argumentsAt_, bytes_ + size_};
  }
  OSCArgumentIterator end() const { return {tags_ + tagCount_, tags_ + tagCount_, nullptr, nullptr}; }
  // The message's bytes exactly as they came, trailing bytes and padding included.
  std::span<const std::uint8_t> bytes() const { return {bytes_, size_}; }

  // The first N arguments as integers, read in place; nullopt when there are fewer than N or one
  // of them is not an integer. Arguments after the N-th are not looked at.
  template <std::size_t N>
  std::optional<std::array<std::int32_t, N>> integers() const {
    if (tagCount_ < N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i)
      if (tags_[i] != 'i') return std::nullopt;
    // Built whole, in the result: filling it value by value goes through the stack.
    return [p = bytes_ + argumentsAt_]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<std::int32_t, N>{wire::readI32(p + 4 * I)...};
    }
    (std::make_index_sequence<N>{});
  }

 private:
  friend struct OSCReaderAccess;
  OSCMessageView(ValidatedAddress address, const std::uint8_t* bytes, std::size_t size, const char* tags,
                 std::size_t tagCount, std::size_t argumentsAt)
      : address_(address),
        bytes_(bytes),
        size_(size),
        tags_(tags),
        tagCount_(tagCount),
        argumentsAt_(argumentsAt) {}
  ValidatedAddress address_;
  const std::uint8_t* bytes_;
  std::size_t size_;
  const char* tags_;
  std::size_t tagCount_;
  std::size_t argumentsAt_;  // offset of the first payload
};

class OSCBundleView;
using OSCPacketView = std::variant<OSCMessageView, OSCBundleView>;

// Walks the elements of a checked bundle; each element is a message or a bundle view.
class OSCElementIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = OSCPacketView;
  using difference_type = std::ptrdiff_t;

  OSCElementIterator() = default;
  explicit OSCElementIterator(const std::uint8_t* at) : at_(at) {}
  OSCPacketView operator*() const;
  OSCElementIterator& operator++();
  friend bool operator==(const OSCElementIterator& a, const OSCElementIterator& b) { return a.at_ == b.at_; }

 private:
  const std::uint8_t* at_ = nullptr;  // the size of the next element
};

// A bundle whose every element, nested bundles included, passed every check of the decoder.
class OSCBundleView {
 public:
  Timetag timetag() const { return wire::readU64(bytes_ + 8); }
  OSCElementIterator begin() const { return OSCElementIterator(bytes_ + 16); }
  OSCElementIterator end() const { return OSCElementIterator(bytes_ + size_); }
  std::span<const std::uint8_t> bytes() const { return {bytes_, size_}; }

 private:
  friend struct OSCReaderAccess;
  OSCBundleView(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  const std::uint8_t* bytes_;
  std::size_t size_;
};

// One datagram, as decodePacket takes it: nullopt exactly where decodePacket gives nothing, after
// the same lines ("Invalid OSCPacket: ..." in the system log, "unknown osc type" on standard output).
std::optional<OSCPacketView> readPacket(const std::uint8_t* bytes, std::size_t size);
inline std::optional<OSCPacketView> readPacket(std::span<const std::uint8_t> bytes) {
  return readPacket(bytes.data(), bytes.size());
}
// One message or one bundle, as decodeMessage and decodeBundle take them.
std::optional<OSCMessageView> readMessage(const std::uint8_t* bytes, std::size_t size);
std::optional<OSCBundleView> readBundle(const std::uint8_t* bytes, std::size_t size);

}  // namespace vantora
