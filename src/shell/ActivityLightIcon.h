#pragma once
// The activity light on the program's icon: a small amber dot in the top right corner, the
// one corner that the connected, waiting and problem badges leave free, drawn over a copy.
// ActivityLightDriver runs the ActivityLight timing on the Qt main loop.

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <functional>

#include "bridge/ActivityLight.h"

class QTimer;

namespace vantora {

// A copy of the pixmap or icon (every size it holds) with the dot drawn on.
QPixmap withActivityLight(const QPixmap& pixmap);
QIcon withActivityLight(const QIcon& icon);

class ActivityLightDriver : public QObject {
  Q_OBJECT
 public:
  // show: redraws the icon, lit or not. Called on the main thread, at most 10 times a second.
  explicit ActivityLightDriver(std::function<void(bool lit)> show, QObject* parent = nullptr);

  // A MIDI message went out (main thread). One clock read and a comparison, mostly.
  void noteMidi();
  void setSourceAvailable(bool available);
  bool lit() const { return light_.drawnLit(); }

 private:
  void stepNow();
  static double now();

  ActivityLight light_;
  std::function<void(bool)> show_;
  QTimer* timer_;
};

}  // namespace vantora
