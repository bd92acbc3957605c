/*
 * Lays out the monitor window: a header of counts and rates, the TrafficView list, and Pause and
 * Clear buttons. Showing the window opens the TrafficMonitor and starts the refresh timer. Hiding
 * it closes the monitor and stops the timer, and destroying it also closes the monitor. Each
 * refresh takes new lines into the list, picks the next timer interval and rewrites the header
 * from the monitor's counts and its rates at the clock's current time.
 */
#include "shell/MonitorWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace vantora {

MonitorWindow::MonitorWindow(TrafficMonitor& monitor, std::function<double()> clock, QWidget* parent)
    : QWidget(parent, Qt::Window),
      monitor_(monitor),
      clock_(std::move(clock)),
      header_(new QLabel(this)),
      list_(new TrafficView(monitor, this)),
      pause_(new QPushButton(tr("Pause"), this)),
      clear_(new QPushButton(tr("Clear"), this)),
      timer_(new QTimer(this)) {
  setWindowTitle(tr("Monitor"));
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
  // The timer is configured here but started only in showEvent.
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
  // Matches the button to the monitor. If this changes the button's state, toggled runs setPaused,
  // which stores the same value back.
  pause_->setChecked(monitor_.paused());
  refresh();
}

// Closes the monitor even when the window goes without a hide event, so the bridge stops building
// text for it.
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

int MonitorWindow::refreshInterval() const { return timer_->interval(); }

void MonitorWindow::refresh() {
  const int interval =
      list_->sync() > static_cast<std::uint64_t>(list_->pageRows()) ? kBusyRefreshMs : kRefreshMs;
  // With 20 rows per page, a refresh that takes in 35 lines switches to 1000 ms; a later one that
  // takes in 3 switches back to 500 ms.
  if (timer_->interval() != interval) timer_->setInterval(interval);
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
