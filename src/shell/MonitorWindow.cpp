#include "shell/MonitorWindow.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace vantora {

namespace {

// Draws a row as one run of glyphs of the list's font, placed by their advances: the lines are
// plain text on one line, so they need no shaping or layout, which would cost the main thread
// more than the rest of the window at thousands of lines a second. A line with a character the
// font lacks is drawn the ordinary way, with the fallback fonts.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(const QFont& font, int rowCharacters, QObject* parent)
      : QStyledItemDelegate(parent),
        font_(font),
        raw_(QRawFont::fromFont(font)),
        rowCharacters_(rowCharacters) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QString text = index.data(Qt::DisplayRole).toString();
    if (text.size() > rowCharacters_) text = text.left(rowCharacters_ - 1) + QChar(0x2026);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (selected) painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const qreal left = option.rect.left() + kMargin;
    // Glyphs right of what the list shows are not drawn.
    qreal right = option.rect.right();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
      right = std::min<qreal>(right, view->viewport()->width());
    const qreal baseline =
        option.rect.top() + (option.rect.height() - (raw_.ascent() + raw_.descent())) / 2 + raw_.ascent();
    if (!drawGlyphs(painter, QPointF(left, baseline), right, text)) {
      painter->setFont(font_);
      painter->drawText(option.rect.adjusted(kMargin, 0, 0, 0),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
  }

 private:
  static constexpr int kMargin = 3;

  bool drawGlyphs(QPainter* painter, QPointF origin, qreal right, const QString& text) const {
    if (!raw_.isValid()) return false;
    int count = static_cast<int>(text.size());
    glyphs_.resize(static_cast<std::size_t>(count));
    if (!raw_.glyphIndexesForChars(text.constData(), count, glyphs_.data(), &count)) return false;
    for (int i = 0; i < count; ++i)
      if (glyphs_[static_cast<std::size_t>(i)] == 0) return false;
    advances_.resize(static_cast<std::size_t>(count));
    if (!raw_.advancesForGlyphIndexes(glyphs_.data(), advances_.data(), count)) return false;
    QList<QPointF> positions;
    QList<quint32> indexes;
    qreal x = 0;
    for (int i = 0; i < count && origin.x() + x < right; ++i) {
      indexes.append(glyphs_[static_cast<std::size_t>(i)]);
      positions.append(QPointF(x, 0));
      x += advances_[static_cast<std::size_t>(i)].x();
    }
    if (indexes.isEmpty()) return true;
    QGlyphRun run;
    run.setRawFont(raw_);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    painter->drawGlyphRun(origin, run);
    return true;
  }

  QFont font_;
  QRawFont raw_;
  int rowCharacters_;
  mutable std::vector<quint32> glyphs_;  // reused from row to row
  mutable std::vector<QPointF> advances_;
};

}  // namespace

MonitorWindow::MonitorWindow(TrafficMonitor& monitor, std::function<double()> clock, QWidget* parent)
    : QWidget(parent, Qt::Window),
      monitor_(monitor),
      clock_(std::move(clock)),
      header_(new QLabel(this)),
      model_(new TrafficListModel(monitor, this)),
      list_(new QListView(this)),
      pause_(new QPushButton(tr("Pause"), this)),
      clear_(new QPushButton(tr("Clear"), this)),
      timer_(new QTimer(this)) {
  setWindowTitle(tr("Monitor"));
  // Rows of one size: the view places them by arithmetic and draws the visible ones only.
  list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  list_->setUniformItemSizes(true);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A row shows whichever line is at its place now, so a selected row would not stay with its line.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  const QFontMetrics metrics(list_->font());
  model_->setRowSize(
      QSize(metrics.horizontalAdvance(QLatin1Char('0')) * kRowCharacters, metrics.lineSpacing()));
  list_->setModel(model_);
  list_->setItemDelegate(new RowDelegate(list_->font(), kRowCharacters, list_));
  pause_->setCheckable(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(header_, 1);
  buttons->addWidget(pause_);
  buttons->addWidget(clear_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(list_, 1);
  resize(720, 420);

  connect(pause_, &QPushButton::toggled, this, [this](bool paused) { setPaused(paused); });
  connect(clear_, &QPushButton::clicked, this, [this] { clearAll(); });
  // A tool window: Escape puts it away, as it does a dialog, also where no window manager draws a
  // close button.
  connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this, &QWidget::close);
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
  pause_->setChecked(monitor_.paused());
  refresh();
}

MonitorWindow::~MonitorWindow() { monitor_.setOpen(false); }

void MonitorWindow::showEvent(QShowEvent* event) {
  monitor_.setOpen(true);
  refresh();
  timer_->start();
  QWidget::showEvent(event);
}

void MonitorWindow::hideEvent(QHideEvent* event) {
  monitor_.setOpen(false);
  timer_->stop();
  QWidget::hideEvent(event);
}

void MonitorWindow::setPaused(bool paused) {
  monitor_.setPaused(paused);
  pause_->setText(paused ? tr("Resume") : tr("Pause"));
  refresh();
}

void MonitorWindow::clearAll() {
  monitor_.clear();
  refresh();
}

void MonitorWindow::refresh() {
  QScrollBar* bar = list_->verticalScrollBar();
  const bool atBottom = bar->value() == bar->maximum();
  // Following the newest line, the list stays on it; scrolled up to read, it stays put.
  if (model_->sync() && atBottom) list_->scrollToBottom();
  const double now = clock_();
  QString state = monitor_.paused() ? tr("   (paused)") : QString();
  header_->setText(tr("In: %1 (%2/s)    Out: %3 (%4/s)%5")
                       .arg(static_cast<qulonglong>(monitor_.count(TrafficDirection::In)))
                       .arg(monitor_.ratePerSecond(TrafficDirection::In, now))
                       .arg(static_cast<qulonglong>(monitor_.count(TrafficDirection::Out)))
                       .arg(monitor_.ratePerSecond(TrafficDirection::Out, now))
                       .arg(state));
}

}  // namespace vantora
