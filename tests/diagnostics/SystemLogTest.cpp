// libstdc++ 12's <regex> trips a false -Wmaybe-uninitialized when built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "diagnostics/SystemLog.h"

namespace vantora {
namespace {

TEST(SystemLog, OneLineWithTimeProgramAndPid) {
  testing::internal::CaptureStderr();
  systemLog("hello there");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\[\] ]+\[(\d+)\] hello there\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m, shape)) << err;
  EXPECT_EQ(std::stol(m[1].str()), static_cast<long>(getpid()));
}

}  // namespace
}  // namespace vantora
