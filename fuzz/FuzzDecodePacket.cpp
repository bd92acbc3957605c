// libFuzzer target: decodePacket and the in-place reader on arbitrary bytes. Besides staying in
// bounds, the reader and the decoder must accept and refuse alike and read the same values; every
// element must encode, and decoding that encoding must give an equal element with the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "osc/OSCDecoder.h"
#include "osc/OSCReader.h"
#include "osc/WireFormat.h"

namespace {

using namespace vantora;

// Floats are compared through wire::floatBits instead of ==, because == never holds for NaN. A NaN
// carried through a round trip would otherwise always count as broken.
bool sameValue(const OSCValue& a, const OSCValue& b) {
  if (a.index() != b.index()) return false;
  if (const float* fa = std::get_if<float>(&a))
    return wire::floatBits(*fa) == wire::floatBits(std::get<float>(b));
  return a == b;
}

// Compares structurally and recursively. Kinds must match, and arguments are compared by position.
// An empty OSCArgument, which stands for nil, matches only another empty one.
bool sameElement(const OSCElement& a, const OSCElement& b) {
  const auto* ma = dynamic_cast<const OSCMessage*>(&a);
  const auto* mb = dynamic_cast<const OSCMessage*>(&b);
  if (ma || mb) {
    if (!ma || !mb) return false;
    if (!(ma->address() == mb->address())) return false;
    if (ma->arguments().size() != mb->arguments().size()) return false;
    for (std::size_t i = 0; i < ma->arguments().size(); ++i) {
      const OSCArgument& x = ma->arguments()[i];
      const OSCArgument& y = mb->arguments()[i];
      if (x.has_value() != y.has_value()) return false;
      if (x && !sameValue(*x, *y)) return false;
    }
    return true;
  }
  const auto* ba = dynamic_cast<const OSCBundle*>(&a);
  const auto* bb = dynamic_cast<const OSCBundle*>(&b);
  // Neither side is a message here, so both must be bundles. Any other element type makes the
  // comparison false.
  if (!ba || !bb) return false;
  if (ba->timetag() != bb->timetag() || ba->elements().size() != bb->elements().size()) return false;
  for (std::size_t i = 0; i < ba->elements().size(); ++i)
    if (!sameElement(*ba->elements()[i], *bb->elements()[i])) return false;
  return true;
}

// Aborting makes libFuzzer keep the input as a crash. The message says which property broke.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "round trip broken: %s\n", what);
  std::abort();
}

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "reader and decoder disagree: %s\n", what);
  std::abort();
}

// The value an in-place argument gives through its accessors.
OSCArgument valueOf(const OSCArgumentView& a) {
  // 'i' is widened to int64_t because checkIntegers expects the decoder to hold integers in that
  // alternative. 'T' and 'F' both go through boolean(), and 'N' becomes the empty argument.
  switch (a.tag()) {
    case 'i':
      return std::int64_t{a.int32()};
    case 'f':
      return a.float32();
    case 's':
      return std::string(a.string());
    case 'b':
      return Blob{Bytes(a.blob().begin(), a.blob().end())};
    case 't':
      return OSCTimetag{a.timetag()};
    case 'T':
    case 'F':
      return a.boolean();
    case 'I':
      return Impulse{};
    case 'N':
      return std::nullopt;
  }
  // The view accepted this message, so a tag outside the switch means the two sides disagree.
  disagree("a checked message holds an unknown tag");
}

// Example: with arguments (1, 2, "x"), N=2 must read {1, 2}, while N=3 must give no value, because
// the third argument is a string. The reader must return a value exactly when all of the first N
// arguments are integers.
template <std::size_t N>
void checkIntegers(const OSCMessageView& view, const std::vector<OSCArgument>& arguments) {
  bool all = arguments.size() >= N;
  for (std::size_t i = 0; all && i < N; ++i)
    all = arguments[i] && std::holds_alternative<std::int64_t>(*arguments[i]);
  const std::optional<std::array<std::int32_t, N>> read = view.integers<N>();
  if (read.has_value() != all) disagree("leading integers found by one side only");
  for (std::size_t i = 0; read && i < N; ++i)
    if ((*read)[i] != std::get<std::int64_t>(*arguments[i])) disagree("a leading integer differs");
}

void sameAsDecoded(const OSCPacketView& view, const OSCElement& element, const std::uint8_t* data,
                   std::size_t size) {
  const std::span<const std::uint8_t> bytes = std::visit([](const auto& v) { return v.bytes(); }, view);
  // Every view, nested ones included, must point into the caller's buffer.
  if (bytes.data() < data || bytes.data() + bytes.size() > data + size)
    disagree("a view looks outside the input");
  if (const auto* message = std::get_if<OSCMessageView>(&view)) {
    const auto* decoded = dynamic_cast<const OSCMessage*>(&element);
    if (!decoded) disagree("message against bundle");
    if (message->address() != decoded->address().string()) disagree("address");
    const std::vector<OSCArgument>& arguments = decoded->arguments();
    // The counts are checked before the loop, so arguments[i++] stays in range.
    if (message->argumentCount() != arguments.size()) disagree("argument count");
    std::size_t i = 0;
    for (const OSCArgumentView& a : *message) {
      const OSCArgument read = valueOf(a);
      const OSCArgument& kept = arguments[i++];
      if (read.has_value() != kept.has_value() || (read && !sameValue(*read, *kept)))
        disagree("argument value");
    }
    checkIntegers<2>(*message, arguments);
    checkIntegers<3>(*message, arguments);
    return;
  }
  const auto* decoded = dynamic_cast<const OSCBundle*>(&element);
  if (!decoded) disagree("bundle against message");
  // The view is not a message, so it must hold a bundle view.
  const OSCBundleView& bundle = std::get<OSCBundleView>(view);
  if (bundle.timetag() != decoded->timetag()) disagree("time tag");
  std::size_t i = 0;
  for (const OSCPacketView& inner : bundle) {
    // Checking before indexing stops a longer view from reading past the decoded elements. The
    // check after the loop catches a shorter one.
    if (i >= decoded->elements().size()) disagree("element count");
    sameAsDecoded(inner, *decoded->elements()[i++], data, size);
  }
  if (i != decoded->elements().size()) disagree("element count");
}

// The one-pass address read against finding the zero and checking the text.
void checkWireAddress(const std::uint8_t* data, std::size_t size) {
  // The one-pass read must agree with finding the first zero byte and validating the text before
  // it. If there is no zero, the slow check gives nothing and the fast one must refuse too.
  const std::optional<ValidatedAddress> fast = OSCAddressPattern::readWireAddress(data, size);
  const void* zero = std::memchr(data, 0, size);
  std::optional<ValidatedAddress> slow;
  if (zero)
    slow = OSCAddressPattern::validateWireAddress(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<const std::uint8_t*>(zero) - data));
  if (fast.has_value() != slow.has_value()) disagree("address accepted by one address check only");
  // Equal texts mean both checks stopped at the same zero.
  if (fast && fast->text() != slow->text()) disagree("address length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkWireAddress(data, size);
  OSCElementPtr element = decodePacket(data, size);
  const std::optional<OSCPacketView> view = readPacket(data, size);
  // Both sides must accept the same inputs and refuse the same inputs.
  if (view.has_value() != (element != nullptr)) disagree("accepted by one side only");
  if (!element) return 0;
  sameAsDecoded(*view, *element, data, size);
  (void)element->description();

  std::optional<Bytes> encoded = element->data();
  if (!encoded) fail("a decoded element does not encode");
  OSCElementPtr again = decodePacket(*encoded);
  if (!again) fail("the encoding of a decoded element does not decode");
  // The raw input is never compared with the encoding. Only the decoded elements must be equal.
  if (!sameElement(*element, *again)) fail("decode -> encode -> decode changed the element");
  std::optional<Bytes> reencoded = again->data();
  // The second encoding must match the first byte for byte, so encoding reaches a fixed point
  // after one decode.
  if (!reencoded || *reencoded != *encoded) fail("the encoding is not stable");
  // The regex results are thrown away. Only a crash or a sanitizer report counts.
  if (auto message = std::dynamic_pointer_cast<OSCMessage>(element)) {
    (void)message->address().regex();
    (void)message->address().regexPath();
  }
  return 0;
}
