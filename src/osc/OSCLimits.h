#pragma once

namespace vantora {

// Deepest bundle nesting the codec reads or writes. A datagram of 9216 bytes can nest at
// most 460 bundles (each takes at least 20 bytes), so real traffic never meets the limit;
// it only keeps the recursion bounded for oversized buffers and self-containing bundles.
inline constexpr int kMaxBundleDepth = 512;

}  // namespace vantora
