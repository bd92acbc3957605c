// The "Monitor" window with real widgets: opening and closing (also by Escape) switch the monitor
// on and off, lines show newest last and bounded, the rows drawn are the monitor's lines, the
// header counts, Pause and Clear work.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "QtSpin.h"
#include "shell/MonitorWindow.h"

namespace vantora {
namespace {

OSCMessage note(int n) {
  return OSCMessage(OSCAddressPattern("/live/midi/note_on"),
                    {OSCValue(std::int64_t{0}), OSCValue(std::int64_t{n}), OSCValue(std::int64_t{100})});
}

const std::uint8_t kNoteOn[] = {0x90, 0x3C, 0x64};

// Every row of the list, first to last.
QStringList shownLines(const MonitorWindow& window) {
  const TrafficView* list = window.list();
  QStringList out;
  for (int row = 0; row < list->rowCount(); ++row) out << list->rowText(row);
  return out;
}

// The rows the list draws, top to bottom, found where a user sees them.
QStringList drawnLines(const MonitorWindow& window) {
  QCoreApplication::processEvents();  // the list lays its rows out when the loop next runs
  const TrafficView* list = window.list();
  QStringList out;
  int lastRow = -1;
  for (int y = 0; y < list->viewport()->height(); ++y) {
    const int row = list->rowAt(y);
    if (row < 0 || row == lastRow) continue;
    lastRow = row;
    out << list->rowText(row);
  }
  return out;
}

QStringList monitorLines(const TrafficMonitor& monitor) {
  QStringList out;
  for (std::uint64_t n = monitor.firstKept(); n < monitor.recorded(); ++n)
    out << QString::fromStdString(monitor.line(n));
  return out;
}

class MonitorWindowTest : public ::testing::Test {
 protected:
  double now_ = 100.0;
  TrafficMonitor monitor_;
  MonitorWindow window_{monitor_, [this] { return now_; }};
};

TEST_F(MonitorWindowTest, OpenOnlyWhileShown) {
  EXPECT_FALSE(monitor_.enabled());
  monitor_.received(now_, note(60), TrafficMonitor::midiOutcome(kNoteOn));
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  EXPECT_TRUE(monitor_.enabled());
  EXPECT_TRUE(shownLines(window_).isEmpty()) << "recorded while closed";
  window_.hide();
  EXPECT_FALSE(monitor_.enabled());
  // Escape closes it as a user does, and the monitor stops with it.
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  window_.activateWindow();
  QTest::keyClick(&window_, Qt::Key_Escape);
  EXPECT_FALSE(window_.isVisible());
  EXPECT_FALSE(monitor_.enabled());
  {
    TrafficMonitor other;
    auto* transient = new MonitorWindow(other, [] { return 0.0; });
    transient->show();
    EXPECT_TRUE(other.enabled());
    delete transient;
    EXPECT_FALSE(other.enabled());
  }
}

TEST_F(MonitorWindowTest, ShowsLinesNewestLastWithCountsAndRates) {
  window_.show();
  monitor_.received(now_ - 2.0, note(59), TrafficMonitor::midiOutcome(kNoteOn));  // outside the last second
  monitor_.received(now_ - 0.5, note(60), TrafficMonitor::midiOutcome(kNoteOn));
  monitor_.received(now_ - 0.2, OSCMessage(OSCAddressPattern("/song/tempo"), {OSCValue(120.0f)}),
                    TrafficMonitor::relayedOutcome("127.0.0.1", 9004));
  monitor_.sent(now_ - 0.1,
                OSCMessage(OSCAddressPattern("/travonel_desktop/check/network"), {OSCValue(std::string())}),
                "192.168.1.20", 9002);
  // The window's own timer takes them in.
  ASSERT_TRUE(test::spinUntil([&] { return shownLines(window_).size() == 4; }));
  const QStringList lines = shownLines(window_);
  EXPECT_EQ(lines[1], QString::fromUtf8("in  /live/midi/note_on 0 60 100  \u2192  MIDI 90 3C 64"));
  EXPECT_EQ(lines[2], QString::fromUtf8("in  /song/tempo 120.0  \u2192  relayed to 127.0.0.1:9004"));
  EXPECT_EQ(lines[3],
            QString::fromUtf8("out /travonel_desktop/check/network \"\"  \u2192  192.168.1.20:9002"));
  window_.refresh();
  EXPECT_EQ(window_.header()->text(), "In: 3 (2/s)    Out: 1 (1/s)");
  // Refreshing again adds nothing twice.
  window_.refresh();
  EXPECT_EQ(shownLines(window_).size(), 4);
}

TEST_F(MonitorWindowTest, KeepsTheLastThousandLines) {
  window_.show();
  for (int n = 0; n < 600; ++n) monitor_.received(now_, note(n), "");
  window_.refresh();
  for (int n = 600; n < 1500; ++n) monitor_.received(now_, note(n), "");
  window_.refresh();
  // Paused, the list holds every line kept, newest last.
  QTest::mouseClick(window_.pauseButton(), Qt::LeftButton);
  QStringList lines = shownLines(window_);
  ASSERT_EQ(lines.size(), 1000);
  EXPECT_EQ(lines.front(), "in  /live/midi/note_on 0 500 100");
  EXPECT_EQ(lines.back(), "in  /live/midi/note_on 0 1499 100");
  // More than a whole list between two refreshes: the list starts over from what is kept.
  QTest::mouseClick(window_.pauseButton(), Qt::LeftButton);
  for (int n = 1500; n < 4000; ++n) monitor_.received(now_, note(n), "");
  window_.refresh();
  QTest::mouseClick(window_.pauseButton(), Qt::LeftButton);
  lines = shownLines(window_);
  ASSERT_EQ(lines.size(), 1000);
  EXPECT_EQ(lines.front(), "in  /live/midi/note_on 0 3000 100");
  EXPECT_EQ(lines.back(), "in  /live/midi/note_on 0 3999 100");
}

TEST_F(MonitorWindowTest, ABurstFollowsTheNewestLineAndDrawsTheMonitorsLines) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  for (int n = 0; n < 900; ++n) monitor_.received(now_, note(n), "");
  window_.refresh();
  EXPECT_EQ(shownLines(window_), monitorLines(monitor_)) << "every line kept, none passed over";
  QStringList drawn = drawnLines(window_);
  ASSERT_GT(drawn.size(), 5);
  EXPECT_LT(drawn.size(), 100) << "a window's worth of rows, not the whole list";
  EXPECT_EQ(drawn.back(), "in  /live/midi/note_on 0 899 100");
  EXPECT_EQ(drawn, monitorLines(monitor_).mid(900 - drawn.size()));
  // More lines than the list shows: it is drawn anew only once a second.
  EXPECT_EQ(window_.refreshInterval(), MonitorWindow::kBusyRefreshMs);

  // Round the ring several times between two refreshes: still the newest at the bottom.
  for (int n = 900; n < 3500; ++n) monitor_.received(now_, note(n), "");
  window_.refresh();
  drawn = drawnLines(window_);
  ASSERT_FALSE(drawn.isEmpty());
  EXPECT_EQ(drawn.back(), "in  /live/midi/note_on 0 3499 100");
  EXPECT_EQ(drawn, monitorLines(monitor_).mid(1000 - drawn.size()));
  // A few more: the rows move along by as many.
  for (int n = 3500; n < 3510; ++n) monitor_.received(now_, note(n), "");
  window_.refresh();
  EXPECT_EQ(shownLines(window_), monitorLines(monitor_));
  EXPECT_EQ(drawnLines(window_).back(), "in  /live/midi/note_on 0 3509 100");
  EXPECT_EQ(window_.refreshInterval(), MonitorWindow::kRefreshMs) << "quiet again: twice a second";
}

// A controller playing steadily: a few lines at each refresh, from the moment the window opens,
// until the list is longer than the window. The newest line stays at the bottom.
TEST_F(MonitorWindowTest, ATrickleFollowsTheNewestLine) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  int n = 0;
  for (int refresh = 0; refresh < 12; ++refresh) {
    for (int i = 0; i < 7; ++i, ++n) monitor_.received(now_, note(n), "");
    window_.refresh();
    const QStringList drawn = drawnLines(window_);
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_EQ(drawn.back(), QString("in  /live/midi/note_on 0 %1 100").arg(n - 1)) << "refresh " << refresh;
  }
  EXPECT_TRUE(window_.list()->atBottom());
}

TEST_F(MonitorWindowTest, ScrolledUpToReadTheListStaysWhereItIs) {
  window_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  for (int n = 0; n < 300; ++n) monitor_.received(now_, note(n), "");
  window_.refresh();
  QTest::keyClick(window_.list(), Qt::Key_Home);  // as a user scrolls up to read
  for (int n = 300; n < 400; ++n) monitor_.received(now_, note(n), "");
  window_.refresh();
  const QStringList drawn = drawnLines(window_);
  ASSERT_FALSE(drawn.isEmpty());
  EXPECT_EQ(drawn.front(), "in  /live/midi/note_on 0 0 100");
  EXPECT_EQ(drawn, monitorLines(monitor_).mid(0, drawn.size()));
  EXPECT_EQ(shownLines(window_).size(), 400);
  // Back at the bottom, it follows again.
  QTest::keyClick(window_.list(), Qt::Key_PageDown);
  EXPECT_EQ(drawnLines(window_).front(),
            QString("in  /live/midi/note_on 0 %1 100").arg(window_.list()->pageRows()));
  QTest::keyClick(window_.list(), Qt::Key_End);
  monitor_.received(now_, note(400), "");
  window_.refresh();
  EXPECT_EQ(drawnLines(window_).back(), "in  /live/midi/note_on 0 400 100");
}

TEST_F(MonitorWindowTest, AReceivedLineBreakStaysInItsLine) {
  window_.show();
  monitor_.received(now_,
                    OSCMessage(OSCAddressPattern("/song/name"), {OSCValue(std::string("a\nout /fake"))}), "");
  window_.refresh();
  EXPECT_EQ(shownLines(window_), QStringList({"in  /song/name \"a\\nout /fake\""}));
  EXPECT_EQ(drawnLines(window_), shownLines(window_));
}

TEST_F(MonitorWindowTest, PauseHoldsTheListAndClearEmptiesIt) {
  window_.show();
  monitor_.received(now_, note(1), "");
  window_.refresh();
  QTest::mouseClick(window_.pauseButton(), Qt::LeftButton);
  EXPECT_TRUE(monitor_.paused());
  EXPECT_FALSE(monitor_.enabled());
  EXPECT_EQ(window_.pauseButton()->text(), "Resume");
  EXPECT_TRUE(window_.header()->text().endsWith("(paused)")) << window_.header()->text().toStdString();
  monitor_.received(now_, note(2), "");
  window_.refresh();
  EXPECT_EQ(shownLines(window_).size(), 1);

  QTest::mouseClick(window_.pauseButton(), Qt::LeftButton);
  EXPECT_TRUE(monitor_.enabled());
  EXPECT_EQ(window_.pauseButton()->text(), "Pause");
  monitor_.received(now_, note(3), "");
  window_.refresh();
  EXPECT_EQ(shownLines(window_),
            QStringList({"in  /live/midi/note_on 0 1 100", "in  /live/midi/note_on 0 3 100"}));

  QTest::mouseClick(window_.clearButton(), Qt::LeftButton);
  EXPECT_TRUE(shownLines(window_).isEmpty());
  EXPECT_EQ(window_.header()->text(), "In: 0 (0/s)    Out: 0 (0/s)");
  monitor_.received(now_, note(4), "");
  window_.refresh();
  EXPECT_EQ(shownLines(window_), QStringList({"in  /live/midi/note_on 0 4 100"}));
}

}  // namespace
}  // namespace vantora
