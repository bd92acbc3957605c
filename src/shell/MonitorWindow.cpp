#include "shell/MonitorWindow.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vantora {

MonitorWindow::MonitorWindow(TrafficMonitor& monitor, std::function<double()> clock, QWidget* parent)
    : QWidget(parent, Qt::Window),
      monitor_(monitor),
      clock_(std::move(clock)),
      header_(new QLabel(this)),
      list_(new QPlainTextEdit(this)),
      pause_(new QPushButton(tr("Pause"), this)),
      clear_(new QPushButton(tr("Clear"), this)),
      timer_(new QTimer(this)) {
  setWindowTitle(tr("Monitor"));
  list_->setReadOnly(true);
  list_->setLineWrapMode(QPlainTextEdit::NoWrap);
  list_->setMaximumBlockCount(static_cast<int>(TrafficMonitor::kLineLimit));
  list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  list_->setUndoRedoEnabled(false);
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
  if (monitor_.generation() != shownGeneration_) {
    list_->clear();
    shownGeneration_ = monitor_.generation();
    shownRecorded_ = 0;
    passedOver_ = false;
  }
  const auto& lines = monitor_.lines();
  // Paused: nothing new comes, so the list can hold every line kept, to be read at leisure.
  const bool refill = monitor_.paused() && passedOver_;
  const std::uint64_t fresh = monitor_.recorded() - shownRecorded_;
  if (fresh > 0 || refill) {
    QScrollBar* bar = list_->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    // More than the list holds came in since: start over with what the monitor keeps.
    if (refill || fresh >= lines.size()) list_->clear();
    std::size_t take =
        refill ? lines.size() : static_cast<std::size_t>(std::min<std::uint64_t>(fresh, lines.size()));
    QString text;
    if (!monitor_.paused() && take > kLiveLinesPerRefresh) {
      text = tr("… %1 more lines passed (Pause shows the last %2)")
                 .arg(static_cast<qulonglong>(fresh - kLiveLinesPerRefresh))
                 .arg(static_cast<qulonglong>(TrafficMonitor::kLineLimit));
      take = kLiveLinesPerRefresh;
      passedOver_ = true;
    } else if (refill) {
      passedOver_ = false;
    }
    for (auto it = lines.end() - static_cast<std::ptrdiff_t>(take); it != lines.end(); ++it) {
      if (!text.isEmpty()) text += QLatin1Char('\n');
      text += QString::fromStdString(it->text);
    }
    list_->appendPlainText(text);
    shownRecorded_ = monitor_.recorded();
    if (atBottom || refill) bar->setValue(bar->maximum());
  }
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
