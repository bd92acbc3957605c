#pragma once
// The "Monitor" window: what came in from the controller and what went out, newest last,
// with counts and the rates of the last second above the list, and Pause and Clear. It reads
// the bridge's TrafficMonitor four times a second while shown; while hidden the monitor is
// closed, so the bridge builds no text for it.

#include <QWidget>
#include <cstdint>
#include <functional>

#include "bridge/TrafficMonitor.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace vantora {

class MonitorWindow : public QWidget {
  Q_OBJECT
 public:
  // clock: seconds on the clock the bridge stamps the monitor's lines with.
  MonitorWindow(TrafficMonitor& monitor, std::function<double()> clock, QWidget* parent = nullptr);
  ~MonitorWindow() override;

  // Takes in the lines recorded since the last call and renews the header. The window's
  // timer calls it while shown.
  void refresh();

  QLabel* header() const { return header_; }
  QPlainTextEdit* list() const { return list_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* clearButton() const { return clear_; }

  static constexpr int kRefreshMs = 250;
  // While live, at most this many of the newest lines go into the list per refresh: more pass
  // too fast to read, and each line costs the text widget tens of microseconds on the main
  // thread. Those passed over are counted in one line; Pause shows every line kept.
  static constexpr std::size_t kLiveLinesPerRefresh = 20;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setPaused(bool paused);
  void clearAll();

  TrafficMonitor& monitor_;
  std::function<double()> clock_;
  QLabel* header_;
  QPlainTextEdit* list_;
  QPushButton* pause_;
  QPushButton* clear_;
  QTimer* timer_;
  std::uint64_t shownRecorded_ = 0;
  std::uint64_t shownGeneration_ = 0;
  bool passedOver_ = false;  // the list lacks lines the monitor keeps (refilled on Pause)
};

}  // namespace vantora
