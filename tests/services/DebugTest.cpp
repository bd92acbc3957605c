#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "LogLines.h"
#include "TempHome.h"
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
  EXPECT_EQ(Debug::logBuffer,
            "786543210.25   |   A\r\n"
            "786543210.25   |   \r\n"
            "786543210.25   |   two\nlines\r\n");
}

TEST(DebugLogTest, NothingIsCollectedOrWrittenWhileOff) {
  TempHome home;
  Debug::debugMode = false;
  Debug::logBuffer.clear();
  for (int i = 0; i < 3; ++i) Debug::log("ignored");
  Debug::writeLogFile();
  EXPECT_TRUE(Debug::logBuffer.empty());
  EXPECT_FALSE(std::filesystem::exists(home.documents() / "Vantora Studio"));
}

class DebugWriteTest : public ::testing::Test {
 protected:
  std::filesystem::path logFile() const { return home_.documents() / "Vantora Studio" / "log.txt"; }
  std::string writeCapturingStdout() {
    ::testing::internal::CaptureStdout();
    Debug::writeLogFile();
    return ::testing::internal::GetCapturedStdout();
  }

  TempHome home_;
  ScopedDebugLog log_;
};

TEST_F(DebugWriteTest, TwoWritesEachHoldTheWholeBuffer) {
  Debug::log("first");
  EXPECT_EQ(writeCapturingStdout(), "");
  std::optional<std::string> firstFile = TempHome::readFile(logFile());
  ASSERT_TRUE(firstFile);
  EXPECT_EQ(*firstFile, "786543210.25   |   first\r\n");

  Debug::log("second");
  EXPECT_EQ(writeCapturingStdout(), "");
  std::optional<std::string> secondFile = TempHome::readFile(logFile());
  ASSERT_TRUE(secondFile);
  EXPECT_EQ(*secondFile, "786543210.25   |   first\r\n786543210.25   |   second\r\n");
  EXPECT_EQ(*secondFile, Debug::logBuffer);
  // Only the log itself is left behind, no temporary file.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(logFile().parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(DebugWriteTest, ExistingFolderAndFileAreReplacedSilently) {
  TempHome::writeFile(logFile(), "old content that is longer than the new one\r\n");
  Debug::log("new");
  EXPECT_EQ(writeCapturingStdout(), "");
  EXPECT_EQ(TempHome::readFile(logFile()).value_or(""), "786543210.25   |   new\r\n");
}

TEST_F(DebugWriteTest, PlainFileInPlaceOfTheFolderPrintsBothMessagesInOrder) {
  TempHome::writeFile(home_.documents() / "Vantora Studio", "not a folder");
  Debug::log("line");
  std::string out = writeCapturingStdout();
  std::size_t folderLine = out.find("Unable to create directory ");
  std::size_t fileLine = out.find("Unable to write log to file ");
  ASSERT_NE(folderLine, std::string::npos) << out;
  ASSERT_NE(fileLine, std::string::npos) << out;
  EXPECT_EQ(folderLine, 0u);
  EXPECT_LT(folderLine, fileLine);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_EQ(TempHome::readFile(home_.documents() / "Vantora Studio").value_or(""), "not a folder");
}

TEST_F(DebugWriteTest, FollowsTheXdgDocumentsFolder) {
  TempHome::writeFile(home_.path() / ".config" / "user-dirs.dirs",
                      "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  Debug::log("xdg");
  EXPECT_EQ(writeCapturingStdout(), "");
  EXPECT_EQ(TempHome::readFile(home_.path() / "Dokumente" / "Vantora Studio" / "log.txt").value_or(""),
            "786543210.25   |   xdg\r\n");
  EXPECT_FALSE(std::filesystem::exists(home_.documents()));
}

TEST_F(DebugWriteTest, NoHomeTouchesNothingAndSaysWhy) {
  ::unsetenv("HOME");
  Debug::log("line");
  std::string out = writeCapturingStdout();
  EXPECT_EQ(out, "Unable to write log to file: no documents folder (HOME is not set)\n");
  EXPECT_FALSE(std::filesystem::exists(home_.documents()));
}

}  // namespace
}  // namespace vantora
