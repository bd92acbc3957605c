#include "services/Debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "services/DocumentsFolder.h"

namespace vantora {
namespace {

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr double kReferenceDateOffset = 978307200.0;

std::function<double()>& clockOverride() {
  static std::function<double()> clock;
  return clock;
}

void printLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string describe(const std::filesystem::path& path, const std::error_code& ec) {
  return path.string() + ": " + ec.message();
}

// Writes text to a temporary file beside path and renames it over path, so the
// file is replaced as a whole or not at all.
bool writeAtomically(const std::filesystem::path& path, const std::string& text, std::string& reason) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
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
  // mkstemp creates 0600; a log is an ordinary user file.
  ::fchmod(fd, 0644);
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

void Debug::log(std::string_view message) {
  if (!debugMode) return;
  std::string stamp = formatTimestamp(now());
  logBuffer.reserve(logBuffer.size() + stamp.size() + 7 + message.size() + 2);
  logBuffer += stamp;
  logBuffer += "   |   ";
  logBuffer += message;
  logBuffer += "\r\n";
}

void Debug::writeLogFile() {
  if (!debugMode) return;
  std::optional<std::filesystem::path> documents = documentsFolder();
  if (!documents) {
    printLine(std::string("Unable to write log to file: ") + kNoDocumentsFolderReason);
    return;
  }
  std::filesystem::path folder = *documents / kFolderName;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) printLine("Unable to create directory " + describe(folder, ec));
  std::string reason;
  if (!writeAtomically(folder / kFileName, logBuffer, reason))
    printLine("Unable to write log to file " + reason);
}

}  // namespace vantora
