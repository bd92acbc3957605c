#pragma once
// What can be sent as a whole packet or sit inside a bundle: a message or a bundle.

#include <memory>
#include <optional>

#include "osc/OSCValue.h"

namespace vantora {

class OSCElement {
 public:
  virtual ~OSCElement() = default;
  // The complete encoding, or std::nullopt when the element cannot be encoded
  // (an integer argument outside int32, an element longer than 2^31-1 bytes).
  virtual std::optional<Bytes> data() const = 0;
  // Appends the encoding to out; false (and out unchanged) when it cannot be encoded.
  virtual bool appendData(Bytes& out) const = 0;
  virtual std::string description() const = 0;
};

using OSCElementPtr = std::shared_ptr<OSCElement>;

}  // namespace vantora
