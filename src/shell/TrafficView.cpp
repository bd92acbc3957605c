/*
 * Draws the monitor's lines in a frame made of a Rows child widget and two scroll bars. sync and
 * restart turn the monitor's generation, recorded and kept counts into a window of rows_ rows
 * ending at line end_. The vertical bar's value is the top row and the horizontal bar's value is a
 * pixel offset. Rows hands its paint and resize events back to the view. paintRows fills and draws
 * each exposed row, trying a glyph run through drawGlyphs and falling back to drawText. Keys and
 * the wheel move the bars, and any bar change repaints the viewport.
 */
#include "shell/TrafficView.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace vantora {

namespace {

// Pixels left and right of the text; rowWidth_ counts it twice.
constexpr int kMargin = 3;
// Qt's raster engine hands a fill taller than about a hundred pixel lines to worker threads;
// on a small machine waking them costs more than the fill. The background is filled in strips
// lower than that.
constexpr int kFillStrip = 64;

// Example: top 10, bottom 149 gives strips 10..73, 74..137 and 138..149, the last 149 + 1 - 138 =
// 12 high.
void fillInStrips(QPainter& painter, const QRect& area, const QBrush& brush) {
  for (int y = area.top(); y <= area.bottom(); y += kFillStrip)
    painter.fillRect(QRect(area.left(), y, area.width(), std::min(kFillStrip, area.bottom() + 1 - y)), brush);
}

}  // namespace

// The viewport. It keeps no state and forwards paint and resize to the view, which owns the rows
// and scroll bars.
class TrafficView::Rows : public QWidget {
 public:
  explicit Rows(TrafficView* view) : QWidget(view), view_(view) {
    // Every pixel is painted by paintRows: Qt fills no background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent* event) override { view_->paintRows(event->rect()); }
  // A new height changes the page size, so the scroll range is recomputed.
  void resizeEvent(QResizeEvent*) override { view_->rowsResized(); }

 private:
  TrafficView* view_;
};

TrafficView::TrafficView(const TrafficMonitor& monitor, QWidget* parent)
    : QFrame(parent),
      monitor_(monitor),
      viewport_(new Rows(this)),
      vertical_(new QScrollBar(Qt::Vertical, this)),
      horizontal_(new QScrollBar(Qt::Horizontal, this)) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Used for glyph runs; when it is invalid, drawGlyphs declines and rows go through drawText.
  raw_ = QRawFont::fromFont(font());
  const QFontMetrics metrics(font());
  // At least 1, so pageRows, rowAt and paintRows never divide by zero.
  rowHeight_ = std::max(1, metrics.lineSpacing());
  // The font is fixed-width, so one digit's advance times 160 gives the text width. Example: 8 px
  // digits give 8 * 160 + 6 = 1286.
  rowWidth_ = metrics.horizontalAdvance(QLatin1Char('0')) * kRowCharacters + 2 * kMargin;
  auto* layout = new QGridLayout(this);
  const int frame = frameWidth();
  // Children sit inside the frame that QFrame draws.
  layout->setContentsMargins(frame, frame, frame, frame);
  layout->setSpacing(0);
  layout->addWidget(viewport_, 0, 0);
  layout->addWidget(vertical_, 0, 1);
  layout->addWidget(horizontal_, 1, 0);
  viewport_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setFocusPolicy(Qt::StrongFocus);
  // The vertical value counts rows, so one step is one row; the horizontal value counts pixels, so
  // one step is one character.
  vertical_->setSingleStep(1);
  horizontal_->setSingleStep(std::max(1, metrics.horizontalAdvance(QLatin1Char('0'))));
  // Scrolling only repaints; paintRows reads both bar values itself.
  connect(vertical_, &QScrollBar::valueChanged, viewport_, qOverload<>(&QWidget::update));
  connect(horizontal_, &QScrollBar::valueChanged, viewport_, qOverload<>(&QWidget::update));
  // Picks up whatever the monitor already holds.
  restart();
}

// Takes the monitor's whole kept window and leaves the scroll position to the caller.
void TrafficView::restart() {
  generation_ = monitor_.generation();
  end_ = monitor_.recorded();
  rows_ = monitor_.size();
  updateScrollBars();
  viewport()->update();
}

std::uint64_t TrafficView::sync() {
  // Read before the range grows, since a larger maximum would no longer equal the old value.
  const bool follow = atBottom();
  const std::uint64_t recorded = monitor_.recorded();
  // Cleared: start over with what the monitor keeps.
  if (monitor_.generation() != generation_ || recorded < end_) {
    restart();
    scrollToBottom();
    // After a clear, the count returned is the number of kept lines.
    return rows_;
  }
  if (recorded == end_) return 0;
  // Counts every line since the last call, including ones the monitor already dropped.
  const std::uint64_t added = recorded - end_;
  // Rows are added until the monitor is full; from then on the same rows show newer lines, so
  // that the list's size and scroll range stay still.
  end_ = recorded;
  rows_ = std::max<std::uint64_t>(rows_, recorded - monitor_.firstKept());
  updateScrollBars();
  if (follow) scrollToBottom();
  // The whole viewport is repainted, since every row may now show a different line.
  viewport()->update();
  return added;
}

QString TrafficView::rowText(int row) const {
  if (row < 0 || static_cast<std::uint64_t>(row) >= rows_) return {};
  return QString::fromStdString(monitor_.line(lineNumber(row)));
}

// Example: height 250 with 16 px rows gives 15.
int TrafficView::pageRows() const { return std::max(1, viewport()->height() / rowHeight_); }

int TrafficView::topRow() const { return verticalScrollBar()->value(); }

// Example: top row 100, 16 px rows, y 40 gives row 102.
int TrafficView::rowAt(int y) const {
  if (y < 0 || y >= viewport()->height()) return -1;
  const int row = topRow() + y / rowHeight_;
  return row < rowCount() ? row : -1;
}

bool TrafficView::atBottom() const { return verticalScrollBar()->value() == verticalScrollBar()->maximum(); }

void TrafficView::scrollToTop() { verticalScrollBar()->setValue(0); }

void TrafficView::scrollToBottom() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

void TrafficView::updateScrollBars() {
  // A scroll bar given the values it has is not drawn again.
  QScrollBar* vertical = verticalScrollBar();
  // Example: 1000 rows and 15 per page give 0..985, so the last page is full. Fewer rows than a
  // page gives range 0.
  vertical->setRange(0, std::max(0, rowCount() - pageRows()));
  vertical->setPageStep(pageRows());
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setRange(0, std::max(0, rowWidth_ - viewport()->width()));
  horizontal->setPageStep(viewport()->width());
}

void TrafficView::rowsResized() {
  // Staying at the bottom is decided before the resize changes the range.
  const bool follow = atBottom();
  updateScrollBars();
  if (follow) scrollToBottom();
}

void TrafficView::wheelEvent(QWheelEvent* event) {
  // Only a purely sideways wheel goes to the horizontal bar. The bar applies its own steps to the
  // event.
  QScrollBar* bar = event->angleDelta().y() == 0 && event->angleDelta().x() != 0 ? horizontal_ : vertical_;
  QCoreApplication::sendEvent(bar, event);
}

void TrafficView::keyPressEvent(QKeyEvent* event) {
  QScrollBar* vertical = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Up:
      vertical->triggerAction(QAbstractSlider::SliderSingleStepSub);
      break;
    case Qt::Key_Down:
      vertical->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      break;
    case Qt::Key_PageUp:
      vertical->triggerAction(QAbstractSlider::SliderPageStepSub);
      break;
    case Qt::Key_PageDown:
      vertical->triggerAction(QAbstractSlider::SliderPageStepAdd);
      break;
    case Qt::Key_Home:
      scrollToTop();
      break;
    case Qt::Key_End:
      scrollToBottom();
      break;
    case Qt::Key_Left:
      horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
      break;
    case Qt::Key_Right:
      horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      break;
    default:
      // Unhandled keys return unaccepted, so QFrame and the parents still see them.
      QFrame::keyPressEvent(event);
      return;
  }
  event->accept();
}

void TrafficView::paintRows(const QRect& area) {
  QPainter painter(viewport());
  const QBrush base = palette().brush(QPalette::Base);
  painter.setPen(palette().color(QPalette::Text));
  const int width = viewport()->width();
  const int top = topRow();
  // Negative once the list is scrolled sideways past the margin.
  const qreal left = kMargin - horizontalScrollBar()->value();
  // The same metrics as the glyph run, so the baseline matches what is drawn.
  const qreal ascent = raw_.isValid() ? raw_.ascent() : QFontMetricsF(font()).ascent();
  const qreal descent = raw_.isValid() ? raw_.descent() : QFontMetricsF(font()).descent();
  // Centres the text in its row. Example: row 16, ascent 11, descent 3 gives (16 - 14) / 2 + 11 =
  // 12.
  const qreal baselineOffset = (rowHeight_ - (ascent + descent)) / 2 + ascent;

  // Snapped down to the top of the row holding area.top(). Example: 37 with 16 px rows gives 32,
  // which is the third shown row.
  int y = area.top() / rowHeight_ * rowHeight_;
  for (int row = top + y / rowHeight_; row < rowCount() && y <= area.bottom(); ++row, y += rowHeight_) {
    // Each row fills its own background, because the widget is opaque and nothing cleared it.
    painter.fillRect(QRect(0, y, width, rowHeight_), base);
    QString text = rowText(row);
    // Example: a 200-character line becomes 159 characters plus the ellipsis, 160 in all.
    if (text.size() > kRowCharacters) text = text.left(kRowCharacters - 1) + QChar(0x2026);
    if (!drawGlyphs(painter, QPointF(left, y + baselineOffset), text))
      painter.drawText(QRect(static_cast<int>(left), y, rowWidth_, rowHeight_),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  }
  // Below the last row, the rest of the exposed area is filled in short strips.
  if (y <= area.bottom()) fillInStrips(painter, QRect(0, y, width, area.bottom() + 1 - y), base);
}

// The lines are plain text on one line, so they need no shaping or layout, which would cost the
// main thread more than the rest of the window at thousands of lines a second.
bool TrafficView::drawGlyphs(QPainter& painter, QPointF origin, const QString& text) {
  if (!raw_.isValid()) return false;
  int count = static_cast<int>(text.size());
  glyphs_.resize(static_cast<std::size_t>(count));
  // count is updated to the number of glyphs produced.
  if (!raw_.glyphIndexesForChars(text.constData(), count, glyphs_.data(), &count)) return false;
  // Glyph 0 is the font's missing glyph; such a row is handed to drawText instead.
  for (int i = 0; i < count; ++i)
    if (glyphs_[static_cast<std::size_t>(i)] == 0) return false;
  advances_.resize(static_cast<std::size_t>(count));
  if (!raw_.advancesForGlyphIndexes(glyphs_.data(), advances_.data(), count)) return false;
  // Only the glyphs within the viewport, scrolled sideways or not.
  const qreal right = viewport()->width();
  QList<QPointF> positions;
  QList<quint32> indexes;
  qreal x = 0;
  // Glyphs past the right edge are never added, and ones wholly left of 0 are skipped.
  for (int i = 0; i < count && origin.x() + x < right; ++i) {
    const qreal advance = advances_[static_cast<std::size_t>(i)].x();
    if (origin.x() + x + advance > 0) {
      indexes.append(glyphs_[static_cast<std::size_t>(i)]);
      // Positions are relative to origin, which drawGlyphRun adds.
      positions.append(QPointF(x, 0));
    }
    x += advance;
  }
  // Nothing visible counts as drawn, so no fallback runs.
  if (indexes.isEmpty()) return true;
  QGlyphRun run;
  run.setRawFont(raw_);
  run.setGlyphIndexes(indexes);
  run.setPositions(positions);
  painter.drawGlyphRun(origin, run);
  return true;
}

}  // namespace vantora
