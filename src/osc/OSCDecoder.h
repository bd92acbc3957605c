#pragma once
// Reads datagrams into messages and bundles. Stateless; safe on any thread.
// Every malformed input gives nullptr; nothing reads out of bounds or throws.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "osc/OSCBundle.h"
#include "osc/OSCMessage.h"

namespace vantora {

OSCElementPtr decodePacket(const std::uint8_t* bytes, std::size_t size);
inline OSCElementPtr decodePacket(const Bytes& bytes) { return decodePacket(bytes.data(), bytes.size()); }
OSCMessagePtr decodeMessage(const std::uint8_t* bytes, std::size_t size);
OSCBundlePtr decodeBundle(const std::uint8_t* bytes, std::size_t size);

}  // namespace vantora
