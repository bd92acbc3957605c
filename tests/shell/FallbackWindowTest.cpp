// The window that stands in for the tray: it shows all it holds, on a small screen by scrolling.

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "shell/FallbackWindow.h"

namespace vantora {
namespace {

const QString kLongProblem = QStringLiteral(
    "Not listening: UDP port 9003 (from the controller) is used by another program; close it and restart "
    "Vantora Desktop, or Vantora Studio cannot reach this computer");

class FallbackWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status = menu.addAction(QStringLiteral("STATUS: Ready to connect"));
    status->setEnabled(false);
    status->setProperty(FallbackWindow::kInfoLineProperty, true);
    problem = menu.addAction(kLongProblem);
    problem->setEnabled(false);
    problem->setProperty(FallbackWindow::kInfoLineProperty, true);
    menu.addSeparator();
    for (const char* text : {"Install Ableton Live remote scripts", "MIDI Helper", "All Notes Off",
                             "Documentation", "Start at Login", "Quit"}) {
      menu.addAction(QString::fromLatin1(text));
    }
  }

  // Where a label's bottom edge is, in the scroll area's viewport, with the view at its top.
  static int bottomInViewport(const FallbackWindow& window, const QWidget* label) {
    return label->mapTo(window.scrollArea()->viewport(), QPoint(0, label->height())).y();
  }

  static int screenHeight() { return QGuiApplication::primaryScreen()->availableGeometry().height(); }

  QMenu menu;
  QAction* status = nullptr;
  QAction* problem = nullptr;
};

TEST_F(FallbackWindowTest, TwoProblemsAndNoticesFitWithoutClipping) {
  FallbackWindow window(&menu);
  QAction* second = menu.addAction(kLongProblem + QStringLiteral(" (from the local peer)"));
  second->setProperty(FallbackWindow::kInfoLineProperty, true);
  menu.insertAction(menu.actions().at(2), second);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.showNotice(QStringLiteral("Port in use"), kLongProblem);
  window.showNotice(QStringLiteral("Vantora Desktop"),
                    QStringLiteral("Vantora Desktop is running. You can connect "
                                   "Vantora Studio.\nConnect Vantora Studio to "
                                   "192.168.1.20"));
  QCoreApplication::processEvents();

  const QScrollArea* area = window.scrollArea();
  // Everything is in view: the window grew rather than cutting the last notice off.
  EXPECT_LE(bottomInViewport(window, window.noticeLabel()), area->viewport()->height());
  EXPECT_FALSE(area->verticalScrollBar()->isVisible());
  EXPECT_LE(window.height(), screenHeight());
  // Long lines wrap inside the window rather than widening it past what it shows.
  for (const QLabel* label : window.findChildren<QLabel*>(QStringLiteral("infoLine"))) {
    EXPECT_LE(label->mapTo(area->viewport(), QPoint(label->width(), 0)).x(), area->viewport()->width())
        << label->text().toStdString();
  }
  EXPECT_LE(window.noticeLabel()->width(), area->viewport()->width());
}

TEST_F(FallbackWindowTest, MoreThanTheScreenHoldsScrollsInsideTheScreen) {
  FallbackWindow window(&menu);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (int i = 0; i < 40; ++i) window.showNotice(QStringLiteral("Notice %1").arg(i), kLongProblem);
  QCoreApplication::processEvents();

  EXPECT_LE(window.height(), screenHeight());
  const QScrollBar* bar = window.scrollArea()->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  // The last notice can be reached by scrolling: the hidden part is all within the bar's range.
  const int overflow =
      bottomInViewport(window, window.noticeLabel()) - window.scrollArea()->viewport()->height();
  EXPECT_GT(overflow, 0);
  EXPECT_GE(bar->maximum(), overflow);
}

}  // namespace
}  // namespace vantora
