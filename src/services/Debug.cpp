#include "services/Debug.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "diagnostics/SignalsHeld.h"
#include "services/DocumentsFolder.h"

namespace vantora {
namespace {

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr double kReferenceDateOffset = 978307200.0;

std::function<double()>& clockOverride() {
  static std::function<double()> clock;
  return clock;
}

// The log file's failures, through the one diagnostics sink (their texts carry paths, so
// they share one kind).
void printLogFileLine(const std::string& line) { Diagnostics::line(DiagnosticStream::Out, "log file", line); }

std::string describe(const std::filesystem::path& path, const std::error_code& ec) {
  return path.string() + ": " + ec.message();
}

// Removes the temporary files beside path that a write of ours left behind: ours are named
// "<file>.tmp-<pid>-<n>". Those of this process are stale (one write at a time), and so are
// those of a process that is gone; a live process's may still be written.
void removeStaleTemporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || rest.find_first_not_of("0123456789-") != std::string::npos)
      continue;
    long pid = 0;
    auto [stop, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (error != std::errc() || stop != rest.data() + dash || pid <= 0) continue;
    const bool gone = pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (pid == ::getpid() || gone) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

// Writes text to a new file beside path and renames it over path, so the file is
// replaced as a whole or not at all. The new file is created 0666 and the kernel takes
// the user's umask off, as for any file the user's programs make.
bool writeAtomically(const std::filesystem::path& path, const std::string& text, std::string& reason) {
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    reason = describe(path, std::error_code(errno, std::generic_category()));
    return false;
  }
  auto fail = [&](int error) {
    reason = describe(path, std::error_code(error, std::generic_category()));
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  };
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    reason = describe(path, std::error_code(errno, std::generic_category()));
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    reason = describe(path, std::error_code(errno, std::generic_category()));
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

struct LogFileJob {
  std::optional<std::filesystem::path> documents;
  std::string text;
  std::vector<Debug::LogFileDone> done;  // every caller whose request this write answers
};

void writeLogFileNow(const LogFileJob& job) {
  std::filesystem::path file;
  bool written = false;
  if (!job.documents) {
    printLogFileLine(std::string("Unable to write log to file: ") + kNoDocumentsFolderReason);
  } else {
    std::filesystem::path folder = *job.documents / Debug::kFolderName;
    file = folder / Debug::kFileName;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) printLogFileLine("Unable to create directory " + describe(folder, ec));
    std::string reason;
    removeStaleTemporaries(file);
    written = writeAtomically(file, job.text, reason);
    if (!written) printLogFileLine("Unable to write log to file " + reason);
  }
  for (const Debug::LogFileDone& done : job.done)
    if (done) done(written, file);
}

// Writes log files on a thread of its own, so a slow disk never holds up the main thread
// (and MIDI with it). A write asked for while one runs replaces any still waiting: the
// newest snapshot holds everything the older one did.
class LogFileWriter {
 public:
  ~LogFileWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();  // a write asked for before the end still lands
  }

  void request(LogFileJob job) {
    std::unique_lock lock(mutex_);
    // A request still waiting is answered by this newer, fuller snapshot.
    if (pending_) job.done.insert(job.done.begin(), pending_->done.begin(), pending_->done.end());
    pending_ = std::move(job);
    if (!thread_.joinable() && !start()) {
      // No thread to be had: write here rather than not at all.
      LogFileJob now = std::move(*pending_);
      pending_.reset();
      lock.unlock();
      writeLogFileNow(now);
      return;
    }
    wake_.notify_all();
  }

  void waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !pending_ && !busy_; });
  }

  bool writing() {
    std::lock_guard lock(mutex_);
    return pending_ || busy_;
  }

 private:
  bool start() {
    // The writer takes no signals: they stay with the thread that runs the event loop.
    SignalsHeld held;
    bool started = true;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      started = false;
    }
    return started;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || stopping_; });
      if (!pending_) return;
      LogFileJob job = std::move(*pending_);
      pending_.reset();
      busy_ = true;
      lock.unlock();
      writeLogFileNow(job);
      lock.lock();
      busy_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<LogFileJob> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

LogFileWriter& logFileWriter() {
  static LogFileWriter writer;
  return writer;
}

// The length of the UTF-8 sequence at the start of text: 1 for a stray or broken one, so
// that a control byte is never swallowed into a sequence.
std::size_t sequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
  if (length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

bool needsEscape(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == 0xC2 || byte == 0xE2; }

// The escape for a control character sequence, or empty when the sequence is plain text.
std::string escapeFor(std::string_view sequence) {
  const auto first = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) {
    switch (first) {
      case '\r':
        return "\\r";
      case '\n':
        return "\\n";
      case '\t':
        return "\\t";
      default:
        break;
    }
    if (first < 0x20 || first == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      return std::string("\\x") + kHex[first >> 4] + kHex[first & 0xF];
    }
    return {};
  }
  // Next line (U+0085), line and paragraph separators (U+2028, U+2029): line breaks to some readers.
  if (sequence == "\xC2\x85") return "\\u0085";
  if (sequence == "\xE2\x80\xA8") return "\\u2028";
  if (sequence == "\xE2\x80\xA9") return "\\u2029";
  return {};
}

// Appends message with its control characters escaped, cut after Debug::kMessageLimit bytes.
void appendMessage(std::string& out, std::string_view message) {
  const bool plain = std::none_of(message.begin(), message.end(),
                                  [](char c) { return needsEscape(static_cast<unsigned char>(c)); });
  if (plain && message.size() <= Debug::kMessageLimit) {
    out += message;
    return;
  }
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < message.size()) {
    // Runs of plain text go in one piece.
    std::size_t run = i;
    const std::size_t runEnd = std::min(message.size(), i + (Debug::kMessageLimit - written));
    while (run < runEnd && !needsEscape(static_cast<unsigned char>(message[run])) &&
           static_cast<unsigned char>(message[run]) < 0x80)
      ++run;
    if (run > i) {
      out.append(message.substr(i, run - i));
      written += run - i;
      i = run;
      continue;
    }
    std::size_t length = sequenceLength(message.substr(i));
    std::string_view sequence = message.substr(i, length);
    std::string escape =
        needsEscape(static_cast<unsigned char>(message[i])) ? escapeFor(sequence) : std::string();
    std::size_t size = escape.empty() ? sequence.size() : escape.size();
    if (written + size > Debug::kMessageLimit) break;
    if (escape.empty()) {
      out += sequence;
    } else {
      out += escape;
    }
    written += size;
    i += length;
  }
  if (i < message.size()) out += "... [" + std::to_string(message.size() - i) + " more bytes]";
}

// The first line of logBuffer once lines were dropped, and how many it counts.
struct DroppedNote {
  std::string line;
  std::size_t lines = 0;
};

DroppedNote& droppedNote() {
  static DroppedNote note;
  return note;
}

// Drops the oldest lines, a good slice at a time so that trimming stays rare.
void trimLogBuffer(const std::string& stamp) {
  std::string& buffer = Debug::logBuffer;
  if (buffer.size() <= Debug::kLogLimit) return;
  DroppedNote& note = droppedNote();
  // A buffer cleared since (tests do) starts counting afresh.
  std::size_t begin = 0;
  if (!note.line.empty() && buffer.starts_with(note.line)) {
    begin = note.line.size();
  } else {
    note.lines = 0;
  }
  const std::size_t keep = Debug::kLogLimit - Debug::kLogLimit / 8;
  std::size_t cut = buffer.find("\r\n", begin + (buffer.size() - keep));
  cut = cut == std::string::npos ? buffer.size() : cut + 2;
  note.lines += static_cast<std::size_t>(std::count(buffer.begin() + static_cast<std::ptrdiff_t>(begin),
                                                    buffer.begin() + static_cast<std::ptrdiff_t>(cut), '\n'));
  note.line = stamp + "   |   " + std::to_string(note.lines) +
              " older log lines were dropped to keep the log within 16 MiB\r\n";
  buffer.replace(0, cut, note.line);
}

}  // namespace

void Debug::setClock(std::function<double()> secondsSinceReferenceDate) {
  clockOverride() = std::move(secondsSinceReferenceDate);
}

double Debug::now() {
  if (clockOverride()) return clockOverride()();
  using namespace std::chrono;
  double unixSeconds = duration<double>(system_clock::now().time_since_epoch()).count();
  return unixSeconds - kReferenceDateOffset;
}

std::string Debug::formatTimestamp(double seconds) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "0.0";
  std::string text(buffer, end);
  if (std::isfinite(seconds) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string Debug::escaped(std::string_view text) {
  std::string out;
  appendMessage(out, text);
  return out;
}

void Debug::log(std::string_view message) {
  if (!debugMode) return;
  std::string stamp = formatTimestamp(now());
  logBuffer += stamp;
  logBuffer += "   |   ";
  appendMessage(logBuffer, message);
  logBuffer += "\r\n";
  trimLogBuffer(stamp);
}

void Debug::writeLogFile(LogFileDone done) {
  if (!debugMode) return;
  // The copy is the only work done here; up to 16 MiB, a few milliseconds at most.
  std::vector<LogFileDone> callers;
  if (done) callers.push_back(std::move(done));
  logFileWriter().request(LogFileJob{documentsFolder(), logBuffer, std::move(callers)});
}

void Debug::waitForLogFile() { logFileWriter().waitIdle(); }

bool Debug::writingLogFile() { return logFileWriter().writing(); }

}  // namespace vantora
