#pragma once
// Unanchored regular-expression search used by the pattern matching operations. Internal to the codec.

#include <string>

namespace vantora {

// True when expression finds a match in text; false also when expression does not compile.
bool regexSearchFinds(const std::string& expression, const std::string& text);

}  // namespace vantora
