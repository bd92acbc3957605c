#pragma once
// Reads the texts back out of Debug's log buffer, without their time stamps.

#include <string>
#include <vector>

#include "services/Debug.h"

namespace vantora::test {

// The message of every complete line, in order. A line is "<stamp>   |   <text>\r\n".
inline std::vector<std::string> loggedTexts() {
  std::vector<std::string> texts;
  const std::string& buffer = Debug::logBuffer;
  std::size_t start = 0;
  while (start < buffer.size()) {
    std::size_t end = buffer.find("\r\n", start);
    if (end == std::string::npos) break;
    std::string line = buffer.substr(start, end - start);
    std::size_t separator = line.find("   |   ");
    texts.push_back(separator == std::string::npos ? line : line.substr(separator + 7));
    start = end + 2;
  }
  return texts;
}

// Debug switched on with a fixed clock and an empty buffer for one test.
class ScopedDebugLog {
 public:
  explicit ScopedDebugLog(double clock = 786543210.25) {
    Debug::debugMode = true;
    Debug::logBuffer.clear();
    Debug::setClock([clock] { return clock; });
  }
  ~ScopedDebugLog() {
    Debug::debugMode = false;
    Debug::logBuffer.clear();
    Debug::setClock({});
  }
  ScopedDebugLog(const ScopedDebugLog&) = delete;
  ScopedDebugLog& operator=(const ScopedDebugLog&) = delete;
};

}  // namespace vantora::test
