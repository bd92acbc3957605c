/*
 * Encodes a bundle as a 16-byte head (the bundle marker and the 64-bit time tag), then each
 * element as a 4-byte size plus that element's own encoding, all appended to a shared buffer. A
 * thread-local depth counter bounds nesting, and any failure cuts the buffer back to where this
 * bundle began.
 */
#include "osc/OSCBundle.h"

#include <limits>

#include "osc/OSCLimits.h"
#include "osc/WireFormat.h"

namespace vantora {

namespace {

// Nesting depth of the bundle being written on this thread. A bundle that (by mistake)
// contains itself would otherwise recurse until the stack runs out.
thread_local int writeDepth = 0;

struct DepthGuard {
  DepthGuard() { ++writeDepth; }
  ~DepthGuard() { --writeDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

OSCBundle::OSCBundle(Timetag timetag) : timetag_(timetag) {}

OSCBundle::OSCBundle(Timetag timetag, std::vector<OSCElementPtr> elements)
    : timetag_(timetag), elements_(std::move(elements)) {}

OSCBundle::OSCBundle(std::vector<OSCElementPtr> elements) : timetag_(1), elements_(std::move(elements)) {}

void OSCBundle::add(std::vector<OSCElementPtr> elements) {
  elements_.insert(elements_.end(), std::make_move_iterator(elements.begin()),
                   std::make_move_iterator(elements.end()));
}

// Initializer-list elements are const, so the shared pointers are copied here, whereas the vector
// overload moves them.
void OSCBundle::add(std::initializer_list<OSCElementPtr> elements) {
  elements_.insert(elements_.end(), elements.begin(), elements.end());
}

std::optional<Bytes> OSCBundle::data() const {
  Bytes out;
  if (!appendData(out)) return std::nullopt;
  return out;
}

bool OSCBundle::appendData(Bytes& out) const {
  // This check runs before the guard exists: at depth kMaxBundleDepth nothing is written and the
  // caller sees false.
  if (writeDepth >= kMaxBundleDepth) return false;
  DepthGuard guard;

  const std::size_t start = out.size();
  out.resize(start + 16);
  std::memcpy(out.data() + start, wire::kBundleMarker, 8);
  wire::writeU64(out.data() + start + 8, timetag_);

  for (const OSCElementPtr& element : elements_) {
    // The size slot is reserved first and filled in once the element has written itself, because
    // only then is its length known; a bundle holding one 8-byte message takes 16 + 4 + 8 = 28
    // bytes.
    const std::size_t sizeAt = out.size();
    out.resize(sizeAt + 4);
    if (!element || !element->appendData(out)) {
      out.resize(start);
      return false;
    }
    const std::size_t length = out.size() - sizeAt - 4;
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      out.resize(start);
      return false;
    }
    wire::writeU32(out.data() + sizeAt, static_cast<std::uint32_t>(length));
  }
  return true;
}

std::string OSCBundle::description() const {
  return "OSCBundle [Timetag<" + std::to_string(timetag_) + "> Elements<" + std::to_string(elements_.size()) +
         ">]";
}

}  // namespace vantora
