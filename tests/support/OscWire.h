#pragma once
// The tests' own OSC encoder, written from the byte format and not from the code under test, so
// that a packet built here checks the decoder instead of agreeing with it. Loose pieces (put*)
// also build packets that are wrong on purpose.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::test::oscwire {

using Bytes = std::vector<std::uint8_t>;

inline void pad(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}
// The text, its terminating zero, then zeros up to a multiple of four.
inline void putString(Bytes& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(0);
  pad(out);
}
inline void putInt32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline void putInt64(Bytes& out, std::uint64_t value) {
  putInt32(out, static_cast<std::uint32_t>(value >> 32));
  putInt32(out, static_cast<std::uint32_t>(value));
}
inline void putFloat(Bytes& out, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  putInt32(out, bits);
}
inline void putDouble(Bytes& out, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  putInt64(out, bits);
}
inline void putBlob(Bytes& out, const Bytes& blob) {
  putInt32(out, static_cast<std::uint32_t>(blob.size()));
  out.insert(out.end(), blob.begin(), blob.end());
  pad(out);
}

// A message built argument by argument: Message("/a").i(1).s("x").bytes().
class Message {
 public:
  explicit Message(std::string address) : address_(std::move(address)) {}
  Message& i(std::int32_t value) {
    tags_ += 'i';
    putInt32(payload_, static_cast<std::uint32_t>(value));
    return *this;
  }
  Message& f(float value) {
    tags_ += 'f';
    putFloat(payload_, value);
    return *this;
  }
  Message& s(std::string_view value) {
    tags_ += 's';
    putString(payload_, value);
    return *this;
  }
  Message& nil() {
    tags_ += 'N';
    return *this;
  }
  Bytes bytes() const {
    Bytes out;
    putString(out, address_);
    putString(out, tags_);
    out.insert(out.end(), payload_.begin(), payload_.end());
    return out;
  }

 private:
  std::string address_;
  std::string tags_ = ",";
  Bytes payload_;
};

// A message whose arguments are all 32-bit integers.
inline Bytes intMessage(std::string_view address, const std::vector<std::int32_t>& values) {
  Message message{std::string(address)};
  for (std::int32_t v : values) message.i(v);
  return message.bytes();
}

inline Bytes stringMessage(std::string_view address, std::string_view text) {
  return Message(std::string(address)).s(text).bytes();
}

// "#bundle", the time tag, then each element behind its size.
inline Bytes bundle(std::uint64_t timetag, const std::vector<Bytes>& elements) {
  Bytes out;
  putString(out, "#bundle");
  putInt64(out, timetag);
  for (const Bytes& e : elements) {
    putInt32(out, static_cast<std::uint32_t>(e.size()));
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

}  // namespace vantora::test::oscwire
