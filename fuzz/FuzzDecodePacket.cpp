// libFuzzer target: decodePacket on arbitrary bytes. Besides staying in bounds, every element
// it returns must encode, and decoding that encoding must give an equal element with the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "osc/OSCDecoder.h"
#include "osc/WireFormat.h"

namespace {

using namespace vantora;

bool sameValue(const OSCValue& a, const OSCValue& b) {
  if (a.index() != b.index()) return false;
  if (const float* fa = std::get_if<float>(&a))
    return wire::floatBits(*fa) == wire::floatBits(std::get<float>(b));
  return a == b;
}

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
  if (!ba || !bb) return false;
  if (ba->timetag() != bb->timetag() || ba->elements().size() != bb->elements().size()) return false;
  for (std::size_t i = 0; i < ba->elements().size(); ++i)
    if (!sameElement(*ba->elements()[i], *bb->elements()[i])) return false;
  return true;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "round trip broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OSCElementPtr element = decodePacket(data, size);
  if (!element) return 0;
  (void)element->description();

  std::optional<Bytes> encoded = element->data();
  if (!encoded) fail("a decoded element does not encode");
  OSCElementPtr again = decodePacket(*encoded);
  if (!again) fail("the encoding of a decoded element does not decode");
  if (!sameElement(*element, *again)) fail("decode -> encode -> decode changed the element");
  std::optional<Bytes> reencoded = again->data();
  if (!reencoded || *reencoded != *encoded) fail("the encoding is not stable");
  if (auto message = std::dynamic_pointer_cast<OSCMessage>(element)) {
    (void)message->address().regex();
    (void)message->address().regexPath();
  }
  return 0;
}
