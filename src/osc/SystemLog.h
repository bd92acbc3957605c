#pragma once
// Stand-in for the platform system log: one line on standard error with a time
// stamp, the program name and pid, then the text.

#include <string_view>

namespace vantora {

void systemLog(std::string_view text);

}  // namespace vantora
