#pragma once
// The "Monitor" window: what came in from the controller and what went out, newest last,
// with counts and the rates of the last second above the list, and Pause and Clear. It reads
// the bridge's TrafficMonitor twice a second while shown; while hidden the monitor is
// closed, so the bridge builds no text for it. The list (TrafficView) holds every line the
// monitor keeps and builds the texts of the rows it draws only.

#include <QWidget>
#include <cstdint>
#include <functional>

#include "bridge/TrafficMonitor.h"
#include "shell/TrafficView.h"

class QLabel;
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
  TrafficView* list() const { return list_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* clearButton() const { return clear_; }

  // Quiet traffic shows within half a second. When a refresh brings in more lines than the list
  // shows, every row is drawn anew and nobody reads them as they pass; once a second reads as
  // well then, and drawing is most of what the open window costs the note path.
  static constexpr int kRefreshMs = 500;
  static constexpr int kBusyRefreshMs = 1000;
  int refreshInterval() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setPaused(bool paused);
  void clearAll();

  TrafficMonitor& monitor_;
  std::function<double()> clock_;
  QLabel* header_;
  TrafficView* list_;
  QPushButton* pause_;
  QPushButton* clear_;
  QTimer* timer_;
};

}  // namespace vantora
