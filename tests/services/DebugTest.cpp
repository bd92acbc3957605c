/*
 * Checks the debug log from formatting to disk. Each call to Debug::log makes one "<stamp>   |
 * <text>\r\n" line, with control characters escaped and long texts cut. The in-memory buffer drops
 * its oldest lines once it would pass kLogLimit. writeLogFile replaces log.txt under the documents
 * folder with the whole buffer, and waitForLogFile waits for that write to finish. ScopedDebugLog
 * fixes the clock at the stamp that the expected texts show.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "LogLines.h"
#include "TempDir.h"
#include "services/Debug.h"
#include "services/DocumentsFolder.h"

namespace vantora {
namespace {

using test::ScopedDebugLog;
using test::TempHome;

struct StampCase {
  double seconds;
  const char* text;
};

class TimestampTest : public ::testing::TestWithParam<StampCase> {};

// Whole values keep a trailing ".0", and the other values print the shortest decimal that reads
// back as the same double.
TEST_P(TimestampTest, IsShortestRoundTripDecimalWithAPoint) {
  EXPECT_EQ(Debug::formatTimestamp(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Stamps, TimestampTest,
                         ::testing::Values(StampCase{786543210.25, "786543210.25"},
                                           StampCase{786543210.0, "786543210.0"},
                                           StampCase{786543210.123456, "786543210.123456"},
                                           StampCase{0.1, "0.1"}, StampCase{5.0, "5.0"},
                                           StampCase{0.0, "0.0"}, StampCase{-3.5, "-3.5"}));

TEST(DebugClockTest, SystemClockCountsFrom2001) {
  // An empty clock function puts the system clock back, so the bounds below are checked against
  // real time.
  Debug::setClock({});
  // 2024-01-01 00:00:00 UTC is 725846400 seconds after the reference date.
  EXPECT_GT(Debug::now(), 725846400.0);
  EXPECT_LT(Debug::now(), 725846400.0 + 100.0 * 365 * 86400);
}

TEST(DebugLogTest, LineFormatIsByteExact) {
  ScopedDebugLog scoped(786543210.25);
  Debug::log("A");
  Debug::log("");
  Debug::log("two\nlines");
  // An empty message still makes a line, and an embedded line feed becomes the two characters
  // backslash and n, so one call never makes two lines.
  EXPECT_EQ(Debug::logBuffer,
            "786543210.25   |   A\r\n"
            "786543210.25   |   \r\n"
            "786543210.25   |   two\\nlines\r\n");
}

struct EscapeCase {
  const char* name;
  std::string message;
  std::string logged;
};

// Logged text comes from the network: whatever it holds, one call makes one line.
TEST(DebugLogTest, ControlCharactersCannotStartALine) {
  const EscapeCase cases[] = {
      {"forged line", "ok\r\n786543210.25   |   FORGED", "ok\\r\\n786543210.25   |   FORGED"},
      {"tab", "a\tb", "a\\tb"},
      {"terminal escape", "\x1b[31mred", "\\x1B[31mred"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"next line and separators",
       "a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9",
       "a\\u0085b\\u2028c\\u2029"},
      {"broken sequence before a line feed", "\xE2\nX", "\xE2\\nX"},
      {"other text unchanged", "caf\xC3\xA9 \xE2\x82\xAC 5 \\n", "caf\xC3\xA9 \xE2\x82\xAC 5 \\n"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDebugLog scoped(5.0);
    Debug::log(c.message);
    EXPECT_EQ(Debug::logBuffer, "5.0   |   " + c.logged + "\r\n");
  }
}

TEST(DebugLogTest, LongMessageIsCutWithoutSplittingACharacter) {
  ScopedDebugLog scoped(5.0);
  Debug::log(std::string(100000, 'x'));
  // Only the first 4096 bytes are kept, and the note counts the rest: 100000 - 4096 = 95904.
  EXPECT_EQ(Debug::logBuffer, "5.0   |   " + std::string(4096, 'x') + "... [95904 more bytes]\r\n");

  Debug::logBuffer.clear();
  std::string accents = "a";
  for (int i = 0; i < 3000; ++i) accents += "\xC3\xA9";
  Debug::log(accents);
  std::string kept = "a";
  // The input is 1 + 3000 * 2 = 6001 bytes. "a" plus 2047 two-byte characters is 4095 bytes, and
  // one more would make 4097, so the cut falls before it and 6001 - 4095 = 1906 bytes are reported
  // as dropped.
  for (int i = 0; i < 2047; ++i) kept += "\xC3\xA9";  // 4095 bytes: the next one would not fit
  EXPECT_EQ(Debug::logBuffer, "5.0   |   " + kept + "... [1906 more bytes]\r\n");

  // Escapes count towards the limit too.
  Debug::logBuffer.clear();
  Debug::log(std::string(5000, '\n'));
  // Each line feed escapes to 2 bytes, so 4096 output bytes hold 2048 of them, and 5000 - 2048 =
  // 2952 input bytes remain.
  EXPECT_EQ(Debug::logBuffer.size(),
            std::string("5.0   |   ").size() + 4096 + std::string("... [2952 more bytes]\r\n").size());
  // The only real line feed left is the one that ends the line.
  EXPECT_EQ(std::count(Debug::logBuffer.begin(), Debug::logBuffer.end(), '\n'), 1);
}

TEST(DebugLogTest, BufferKeepsTheNewestLinesWithinItsLimit) {
  ScopedDebugLog scoped(5.0);
  const std::string padding(4000, '.');
  constexpr int kLines = 6500;  // about 26 MiB logged
  for (int i = 0; i < kLines; ++i) {
    // Checked before every call: the limit must hold after each append, not only at the end.
    ASSERT_LE(Debug::logBuffer.size(), Debug::kLogLimit);
    Debug::log("line " + std::to_string(i) + " " + padding);
  }
  const std::string& buffer = Debug::logBuffer;
  EXPECT_LE(buffer.size(), Debug::kLogLimit);
  EXPECT_GT(buffer.size(), Debug::kLogLimit / 2);
  std::vector<std::string> texts = test::loggedTexts();
  ASSERT_GE(texts.size(), 2u);
  // One line counts the dropped ones, and the rest follow in order up to the newest.
  const std::string note = " older log lines were dropped to keep the log within 16 MiB";
  ASSERT_NE(texts.front().find(note), std::string::npos) << texts.front().substr(0, 200);
  // The note line starts with the number of dropped lines, which stoi reads. That number plus the
  // kept lines must equal everything logged, and the kept ones must be the newest in order.
  const int dropped = std::stoi(texts.front());
  EXPECT_EQ(dropped + static_cast<int>(texts.size()) - 1, kLines);
  for (std::size_t k = 1; k < texts.size(); ++k) {
    ASSERT_EQ(texts[k], "line " + std::to_string(dropped + static_cast<int>(k) - 1) + " " + padding);
  }
  // A cleared buffer counts afresh.
  Debug::logBuffer.clear();
  Debug::log("after");
  EXPECT_EQ(Debug::logBuffer, "5.0   |   after\r\n");
}

TEST(DebugLogTest, NothingIsCollectedOrWrittenWhileOff) {
  TempHome home;
  Debug::debugMode = false;
  Debug::logBuffer.clear();
  for (int i = 0; i < 3; ++i) Debug::log("ignored");
  Debug::writeLogFile();
  // While debug mode is off, log appends nothing, and writeLogFile creates neither the folder nor
  // the file.
  EXPECT_TRUE(Debug::logBuffer.empty());
  EXPECT_FALSE(std::filesystem::exists(home.documents() / "Vantora Studio"));
}

class DebugWriteTest : public ::testing::Test {
 protected:
  std::filesystem::path logFile() const { return home_.documents() / "Vantora Studio" / "log.txt"; }
  // Starts a write, waits for it to finish, and returns what was printed, so a test can expect
  // silence or exact diagnostics.
  std::string writeCapturingStdout() {
    ::testing::internal::CaptureStdout();
    Debug::writeLogFile();
    Debug::waitForLogFile();
    return ::testing::internal::GetCapturedStdout();
  }

  TempHome home_;
  ScopedDebugLog log_;
};

TEST_F(DebugWriteTest, TwoWritesEachHoldTheWholeBuffer) {
  Debug::log("first");
  EXPECT_EQ(writeCapturingStdout(), "");
  ASSERT_TRUE(std::filesystem::is_regular_file(logFile()));
  EXPECT_EQ(test::readFile(logFile()), "786543210.25   |   first\r\n");

  Debug::log("second");
  EXPECT_EQ(writeCapturingStdout(), "");
  const std::string secondFile = test::readFile(logFile());
  EXPECT_EQ(secondFile, "786543210.25   |   first\r\n786543210.25   |   second\r\n");
  // Each write holds the whole buffer instead of only the lines since the last write.
  EXPECT_EQ(secondFile, Debug::logBuffer);
  // Only the log itself is left behind, no temporary file.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(logFile().parent_path()))
    ++entries;
  // Exactly one entry shows that the temporary file used for the write does not remain beside
  // log.txt.
  EXPECT_EQ(entries, 1);
}

TEST_F(DebugWriteTest, FileModeFollowsTheUmask) {
  const ::mode_t saved = ::umask(0);
  // The created file gets 0666 with the umask bits removed: 077 gives 0600, 022 gives 0644, 027
  // gives 0640. The umask is cleared first and restored after the loop.
  for (auto [mask, mode] : {std::pair<::mode_t, ::mode_t>{077, 0600}, {022, 0644}, {027, 0640}}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    Debug::log("private");
    EXPECT_EQ(writeCapturingStdout(), "");
    struct stat info {};
    ASSERT_EQ(::stat(logFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode);
  }
  ::umask(saved);
}

TEST_F(DebugWriteTest, ExistingFolderAndFileAreReplacedSilently) {
  test::writeFile(logFile(), "old content that is longer than the new one\r\n");
  Debug::log("new");
  EXPECT_EQ(writeCapturingStdout(), "");
  // The old content is longer, so an exact match shows the file was replaced and not overwritten
  // in place with a leftover tail.
  EXPECT_EQ(test::readFile(logFile()), "786543210.25   |   new\r\n");
}

TEST_F(DebugWriteTest, PlainFileInPlaceOfTheFolderPrintsBothMessagesInOrder) {
  test::writeFile(home_.documents() / "Vantora Studio", "not a folder");
  Debug::log("line");
  std::string out = writeCapturingStdout();
  std::size_t folderLine = out.find("Unable to create directory ");
  std::size_t fileLine = out.find("Unable to write log to file ");
  ASSERT_NE(folderLine, std::string::npos) << out;
  ASSERT_NE(fileLine, std::string::npos) << out;
  // The folder message comes first at offset 0, then the file message, on exactly two lines, and
  // the plain file in the way is left as it was.
  EXPECT_EQ(folderLine, 0u);
  EXPECT_LT(folderLine, fileLine);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_EQ(test::readFile(home_.documents() / "Vantora Studio"), "not a folder");
}

TEST_F(DebugWriteTest, FollowsTheXdgDocumentsFolder) {
  test::writeFile(home_.path() / ".config" / "user-dirs.dirs",
                  "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  Debug::log("xdg");
  EXPECT_EQ(writeCapturingStdout(), "");
  EXPECT_EQ(test::readFile(home_.path() / "Dokumente" / "Vantora Studio" / "log.txt"),
            "786543210.25   |   xdg\r\n");
  // With a user-dirs.dirs entry the plain Documents folder is never created.
  EXPECT_FALSE(std::filesystem::exists(home_.documents()));
}

TEST_F(DebugWriteTest, NoHomeTouchesNothingAndSaysWhy) {
  ::unsetenv("HOME");
  Debug::log("line");
  std::string out = writeCapturingStdout();
  // Without HOME there is no documents folder, so writeLogFile prints this single line and creates
  // nothing.
  EXPECT_EQ(out, "Unable to write log to file: no documents folder (HOME is not set)\n");
  EXPECT_FALSE(std::filesystem::exists(home_.documents()));
}

// A write killed half way (SIGKILL, a power cut) leaves its temporary file: the next write
// removes ours, of this process or of one that is gone, and nothing else.
TEST_F(DebugWriteTest, StaleTemporaryFilesOfOursAreRemovedAtTheNextWrite) {
  // The child exits at once and is reaped, so its pid names a process that is gone.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::filesystem::path folder = logFile().parent_path();
  const std::string self = std::to_string(::getpid());
  // Removed names are log.txt.tmp-<pid>-<n> where the pid is this process or one that has exited.
  const std::vector<std::string> stale = {"log.txt.tmp-" + self + "-7",
                                          "log.txt.tmp-" + std::to_string(gone) + "-0"};
  // pid 1 is alive: its file may be being written. The others are not named as ours.
  const std::vector<std::string> kept = {"log.txt.tmp-1-0", "log.txt.tmp-notes", "log.txt.tmp-" + self,
                                         "notes.txt"};
  for (const auto& name : stale) test::writeFile(folder / name, std::string(1000, 'x'));
  for (const auto& name : kept) test::writeFile(folder / name, "keep");

  Debug::log("after a crash");
  EXPECT_EQ(writeCapturingStdout(), "");
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  EXPECT_EQ(test::readFile(logFile()), "786543210.25   |   after a crash\r\n");
}

// A caller can tell that a write is still under way (and ask for none meanwhile).
TEST_F(DebugWriteTest, AWriteIsKnownToBeUnderWayUntilItIsDone) {
  Debug::log("line");
  std::atomic<bool> duringWrite{false};
  // The callback runs during the write, where writingLogFile() must report true. The flag is
  // atomic so that reading it after waitForLogFile is well defined on any thread.
  Debug::writeLogFile([&](bool, const std::filesystem::path&) { duringWrite = Debug::writingLogFile(); });
  Debug::waitForLogFile();
  EXPECT_TRUE(duringWrite);
  EXPECT_FALSE(Debug::writingLogFile());
}

}  // namespace
}  // namespace vantora
