#pragma once
// Strict UTF-8 checks for text from outside the program: the wire format and the user's files
// (ip.txt) follow the same rule.

#include <cstddef>
#include <cstdint>

namespace vantora::utf8 {

// Length of the sequence that starts with this lead byte (1 for anything that is not a
// multi-byte lead, so that walking a checked text always moves forward).
constexpr std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValid(const std::uint8_t* p, std::size_t n);

}  // namespace vantora::utf8
