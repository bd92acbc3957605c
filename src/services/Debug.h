#pragma once
// The diagnostic log: time-stamped lines collected in memory while debugMode is on,
// written to "<documents>/Vantora Studio/log.txt" on request. Main thread only.

#include <functional>
#include <string>
#include <string_view>

namespace vantora {

class Debug {
 public:
  Debug() = delete;

  // Off from launch on; the program turns it on with --debug.
  static inline bool debugMode = false;
  // Everything logged since launch; only ever appended to.
  static inline std::string logBuffer;

  // Appends "<seconds since 2001-01-01 UTC>   |   <message>\r\n" while debugMode is on.
  static void log(std::string_view message);
  // Writes the whole logBuffer to the log file (atomically). Failures: one line on stdout.
  static void writeLogFile();

  // Seconds since 2001-01-01 00:00:00 UTC. Empty: the system clock. For tests.
  static void setClock(std::function<double()> secondsSinceReferenceDate);
  static double now();
  // Shortest round-trip decimal text with at least one digit after the point ("786543210.25", "5.0").
  static std::string formatTimestamp(double seconds);

  static constexpr const char* kFolderName = "Vantora Studio";
  static constexpr const char* kFileName = "log.txt";
};

}  // namespace vantora
