#pragma once
// Reads datagrams into messages and bundles. Stateless; safe on any thread.
// Every malformed input gives nullptr; nothing reads out of bounds or throws.
//
// The checks and the lines they print are the reader's (OSCReader.h); the decoder builds the
// shared objects from what the reader checked. A receiver that already holds a checked view builds
// from it directly, without checking twice.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "osc/OSCBundle.h"
#include "osc/OSCMessage.h"
#include "osc/OSCReader.h"

namespace vantora {

OSCElementPtr decodePacket(const std::uint8_t* bytes, std::size_t size);
inline OSCElementPtr decodePacket(const Bytes& bytes) { return decodePacket(bytes.data(), bytes.size()); }
OSCMessagePtr decodeMessage(const std::uint8_t* bytes, std::size_t size);
OSCBundlePtr decodeBundle(const std::uint8_t* bytes, std::size_t size);

OSCElementPtr decodePacket(const OSCPacketView& packet);
OSCMessagePtr decodeMessage(const OSCMessageView& message);
OSCBundlePtr decodeBundle(const OSCBundleView& bundle);

}  // namespace vantora
