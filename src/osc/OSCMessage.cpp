/*
 * Encodes a message as its padded address, then a padded type tag string made of ',' plus one
 * character per argument, then each non-nil argument's payload. All sizes are summed before the
 * buffer grows, so a message with an argument that cannot be encoded leaves out untouched, and nil
 * slots appear only as an 'N' tag.
 */
#include "osc/OSCMessage.h"

#include "osc/WireFormat.h"

namespace vantora {

OSCMessage::OSCMessage(OSCAddressPattern address) : address_(std::move(address)) {}

OSCMessage::OSCMessage(OSCAddressPattern address, std::vector<OSCArgument> arguments)
    : address_(std::move(address)), arguments_(std::move(arguments)) {}

OSCMessage::OSCMessage(OSCAddressPattern address, std::initializer_list<OSCArgument> arguments)
    : address_(std::move(address)), arguments_(arguments) {}

// Builds the pattern straight from the checked wire text.
OSCMessage::OSCMessage(ValidatedAddress address) : address_(address) {}

void OSCMessage::add() { arguments_.emplace_back(std::nullopt); }

void OSCMessage::add(std::vector<OSCArgument> slots) {
  arguments_.insert(arguments_.end(), std::make_move_iterator(slots.begin()),
                    std::make_move_iterator(slots.end()));
}

void OSCMessage::add(std::initializer_list<OSCArgument> slots) {
  arguments_.insert(arguments_.end(), slots.begin(), slots.end());
}

std::optional<Bytes> OSCMessage::data() const {
  Bytes out;
  if (!appendData(out)) return std::nullopt;
  return out;
}

bool OSCMessage::appendData(Bytes& out) const {
  const std::string& address = address_.string();
  const std::size_t addressSize = wire::paddedStringSize(address.size());
  // One byte for ',' and one for each argument: two arguments give three characters, which with
  // the terminating zero pad to 4 bytes.
  const std::size_t tagsSize = wire::paddedStringSize(1 + arguments_.size());

  // Size everything first: one allocation, and nothing is written for a message that cannot be encoded.
  std::size_t total = addressSize + tagsSize;
  for (const OSCArgument& slot : arguments_) {
    if (!slot) continue;
    const std::optional<std::size_t> size = wire::payloadSize(*slot);
    // An argument outside its wire range, such as an integer beyond int32, fails here, before
    // anything is appended.
    if (!size) return false;
    total += *size;
  }

  const std::size_t start = out.size();
  out.resize(start + total);  // zero-filled, which provides every padding byte
  std::uint8_t* p = out.data() + start;
  if (!address.empty()) std::memcpy(p, address.data(), address.size());
  p += addressSize;
  std::uint8_t* tags = p;
  *tags++ = ',';
  for (const OSCArgument& slot : arguments_) *tags++ = slot ? static_cast<std::uint8_t>(tagOf(*slot)) : 'N';
  p += tagsSize;
  for (const OSCArgument& slot : arguments_) {
    if (!slot) continue;
    wire::writePayload(*slot, p);
    // This cannot be empty here, because the sizing loop already returned false for any slot
    // without a size.
    p += *wire::payloadSize(*slot);
  }
  return true;
}

std::string OSCMessage::description() const {
  std::string out = "OSCMessage [Address<";
  out += address_.string();
  out += '>';
  for (const OSCArgument& slot : arguments_) out += describeArgument(slot);
  out += ']';
  return out;
}

}  // namespace vantora
