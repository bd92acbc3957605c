#pragma once
// Stand-in for the platform system log: one line on standard error with a time
// stamp, the program name and pid, then the text, through the diagnostics sink.

#include <string_view>

namespace vantora {

// kind: the budget the line counts against in the diagnostics sink (empty: the text itself).
// Lines whose text carries network input name a fixed kind.
void systemLog(std::string_view text, std::string_view kind = {});

}  // namespace vantora
