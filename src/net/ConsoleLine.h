#pragma once
// One line on standard output, flushed at once so that it is not lost or interleaved.

#include <cstdio>
#include <string_view>

namespace vantora {

inline void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace vantora
