/*
 * Formats one standard-error line as the local time to the millisecond, the program name and the
 * pid, then the text. It passes the line to Diagnostics::line on the Err stream, so it counts
 * against a per-kind budget like any other budgeted line.
 */
#include "diagnostics/SystemLog.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "diagnostics/Diagnostics.h"

#if defined(__GLIBC__)
#include <errno.h>  // program_invocation_short_name
#endif
#if defined(__APPLE__) || defined(__FreeBSD__)
#include <stdlib.h>  // getprogname
#endif

namespace vantora {

namespace {

// glibc and the BSDs report the invoked name; other platforms get a fixed name.
const char* programName() {
#if defined(__GLIBC__)
  return program_invocation_short_name;
#elif defined(__APPLE__) || defined(__FreeBSD__)
  return getprogname();
#else
  return "vantora-desktop";
#endif
}

}  // namespace

void systemLog(std::string_view text, std::string_view kind) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The remainder is negative only for times before the epoch; the format call below adds 1000 to
  // it.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);

  char stamp[64];
  const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char prefix[128];
  const int prefixLength = std::snprintf(
      prefix, sizeof prefix, "%.*s.%03d %s[%ld] ", static_cast<int>(stampLength), stamp,
      static_cast<int>(millis < 0 ? millis + 1000 : millis), programName(), static_cast<long>(getpid()));
  std::string line;
  line.reserve(static_cast<std::size_t>(prefixLength > 0 ? prefixLength : 0) + text.size() + 1);
  // snprintf returns the length it would have written, so a cut prefix is clamped to the buffer's
  // 127 usable bytes.
  if (prefixLength > 0)
    line.append(prefix, std::min<std::size_t>(static_cast<std::size_t>(prefixLength), sizeof prefix - 1));
  line.append(text);
  // With no kind given, the bare text becomes the budget key, without the changing time stamp.
  Diagnostics::line(DiagnosticStream::Err, kind.empty() ? text : kind, line);
}

}  // namespace vantora
