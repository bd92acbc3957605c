// The headless run's status display: status and problem lines as its standard output shows them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "headless/HeadlessRun.h"

namespace vantora {
namespace {

// Reads back everything written to the file so far; the fflush comes first so that text still in
// stdio's buffer is in the file before the rewind.
std::string printed(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[256];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  return text;
}

TEST(PrintingStatusDisplayTest, ProblemsArePrintedWhenTheyAppearChangeOrClear) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // The construction itself prints "STATUS: Ready to connect", which is why that line leads the
    // expected text.
    PrintingStatusDisplay display(out);
    display.showProblem("midi", "");  // nothing to clear
    display.showProblem("midi", "MIDI: no MIDI service");
    display.showProblem("midi", "MIDI: no MIDI service");  // unchanged: no second line
    display.showProblem("port", "Not listening: UDP port 9003 is in use by another program");
    // Ready is already the shown status, so this prints nothing.
    display.setConnectionStatus(ConnectionStatus::Ready);
    // A new text for the same key prints only the new text, with no "Resolved:" line for the old
    // one.
    display.showProblem("midi", "MIDI: the JACK server stopped");
    // Clearing prints "Resolved: " plus the last text; the second clear finds nothing to clear and
    // prints nothing.
    display.showProblem("midi", "");
    display.showProblem("midi", "");
  }
  EXPECT_EQ(printed(out),
            "STATUS: Ready to connect\n"
            "MIDI: no MIDI service\n"
            "Not listening: UDP port 9003 is in use by another program\n"
            "MIDI: the JACK server stopped\n"
            "Resolved: MIDI: the JACK server stopped\n");
  std::fclose(out);
}

TEST(PrintingStatusDisplayTest, AStatusIsPrintedOnlyWhenItChanges) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    PrintingStatusDisplay display(out);
    for (ConnectionStatus status :
         {ConnectionStatus::Connected, ConnectionStatus::Connected, ConnectionStatus::Disconnected,
          ConnectionStatus::Disconnected, ConnectionStatus::Connected}) {
      display.setConnectionStatus(status);
    }
    // The shown status follows the last call, even though the repeated calls printed nothing.
    EXPECT_EQ(display.shown(), ConnectionStatus::Connected);
  }
  EXPECT_EQ(printed(out),
            "STATUS: Ready to connect\n"
            "STATUS: Connected!\n"
            "STATUS: Disconnected...\n"
            "STATUS: Connected!\n");
  std::fclose(out);
}

}  // namespace
}  // namespace vantora
