#pragma once
// The diagnostic log: time-stamped lines collected in memory while debugMode is on,
// written to "<documents>/Vantora Studio/log.txt" on request. Main thread only.
// Logged text comes from the network, so the log is bounded: the newest 16 MiB of lines
// are kept, one message is cut after 4 KiB, and control characters are escaped so that
// a received text can never start a line of its own.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vantora {

class Debug {
 public:
  Debug() = delete;

  // Off from launch on; the program turns it on with --debug.
  static inline bool debugMode = false;
  // The lines logged since launch, at most kLogLimit bytes of them: when it would grow
  // beyond, the oldest lines go, and a first line says how many went so far.
  static inline std::string logBuffer;
  static constexpr std::size_t kLogLimit = 16 * 1024 * 1024;
  // One message takes at most this many bytes of a line; the rest is counted, not kept.
  static constexpr std::size_t kMessageLimit = 4096;

  // Appends "<seconds since 2001-01-01 UTC>   |   <message>\r\n" while debugMode is on.
  // Control characters in the message are written as escapes (\r, \n, \t, \xHH; U+0085,
  // U+2028 and U+2029 as \uHHHH); a message longer than kMessageLimit ends in
  // "... [N more bytes]".
  static void log(std::string_view message);
  // The message as log() writes it: escaped and cut the same way, for other views of
  // network text that must not be able to fake a line either.
  static std::string escaped(std::string_view message);
  // Told on the writer's thread whether the file was written, and which file it is (empty
  // when there is no documents folder).
  using LogFileDone = std::function<void(bool written, const std::filesystem::path& file)>;
  // Writes the whole logBuffer to the log file (atomically, with the user's umask; temporary
  // files that an earlier run of ours left beside it are removed first). The
  // caller only takes a copy: a worker thread writes it, then calls done. Failures: one line
  // on stdout each. Nothing happens while debugMode is off.
  static void writeLogFile(LogFileDone done = {});
  // Returns once every write asked for so far is done.
  static void waitForLogFile();
  // Whether a write asked for is still waiting or under way (any thread).
  static bool writingLogFile();

  // Seconds since 2001-01-01 00:00:00 UTC. Empty: the system clock. For tests.
  static void setClock(std::function<double()> secondsSinceReferenceDate);
  static double now();
  // Shortest round-trip decimal text with at least one digit after the point ("786543210.25", "5.0").
  static std::string formatTimestamp(double seconds);

  static constexpr const char* kFolderName = "Vantora Studio";
  static constexpr const char* kFileName = "log.txt";
};

}  // namespace vantora
