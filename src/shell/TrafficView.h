#pragma once
// The live monitor's list: one row per line the TrafficMonitor keeps, oldest first, newest at
// the bottom. It draws the rows it shows and nothing else: a row's text is built when the row is
// painted, rows are plain glyphs in one font, and the scroll bars are touched only when their
// range or place changes. At thousands of lines a second every shown row is new at each
// refresh, so what one refresh costs is what the open window costs the program. It is not a
// QAbstractScrollArea: that asks for touch panning, and once any widget has asked, Qt's gesture
// manager looks at every event of the program, one per datagram at least, until it quits.

#include <QFrame>
#include <QRawFont>
#include <QString>
#include <cstdint>
#include <vector>

#include "bridge/TrafficMonitor.h"

class QScrollBar;

namespace vantora {

class TrafficView : public QFrame {
  Q_OBJECT
 public:
  // A row is this many characters wide; a longer line ends in "…".
  static constexpr int kRowCharacters = 160;

  explicit TrafficView(const TrafficMonitor& monitor, QWidget* parent = nullptr);

  // Takes in what the monitor recorded or dropped since the last call and redraws; a list that
  // showed its last row goes on showing the newest, one scrolled up to read stays where it is.
  // Returns how many lines came since the last call (after a clear, how many are kept).
  std::uint64_t sync();
  // Rows that fit whole in the viewport.
  int pageRows() const;

  int rowCount() const { return static_cast<int>(rows_); }
  // The line at a row now, built now; empty outside the list.
  QString rowText(int row) const;
  // The row drawn at a height of the list's viewport; -1 where no row is.
  int rowAt(int y) const;
  int topRow() const;
  bool atBottom() const;
  void scrollToTop();
  void scrollToBottom();

  // Where the rows are drawn.
  QWidget* viewport() const { return viewport_; }
  QScrollBar* verticalScrollBar() const { return vertical_; }
  QScrollBar* horizontalScrollBar() const { return horizontal_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  class Rows;
  // The viewport's paint and resize.
  void paintRows(const QRect& area);
  void rowsResized();
  void restart();
  void updateScrollBars();
  // The monitor's number for a row.
  std::uint64_t lineNumber(int row) const { return end_ - rows_ + static_cast<std::uint64_t>(row); }
  // Draws text as one run of the font's glyphs from origin (its baseline), up to the viewport's
  // right edge; false when the font lacks one of its characters.
  bool drawGlyphs(QPainter& painter, QPointF origin, const QString& text);

  const TrafficMonitor& monitor_;
  QWidget* viewport_;
  QScrollBar* vertical_;
  QScrollBar* horizontal_;
  std::uint64_t generation_ = 0;
  std::uint64_t end_ = 0;   // one past the number of the last row
  std::uint64_t rows_ = 0;  // rows shown, ending at end_
  QRawFont raw_;
  int rowHeight_ = 1;
  int rowWidth_ = 1;
  std::vector<quint32> glyphs_;  // reused from row to row
  std::vector<QPointF> advances_;
};

}  // namespace vantora
