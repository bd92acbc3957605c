#include "osc/RegexSearch.h"

// libstdc++ 12's <regex> trips a false -Wmaybe-uninitialized when built with the sanitizers;
// it is kept to this file so that the rest of the codec keeps the warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <regex>

namespace vantora {

bool regexSearchFinds(const std::string& expression, const std::string& text) {
  try {
    const std::regex re(expression, std::regex::ECMAScript);
    return std::regex_search(text, re);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vantora
