/*
 * Draws the amber dot on copies of pixmaps and icons, and runs ActivityLight from one single-shot
 * precise timer: when its noteMidi or setSourceAvailable returns true the timer fires at once, and
 * each step draws what it asks for and rearms for its next time.
 */
#include "shell/ActivityLightIcon.h"

#include <QPainter>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace vantora {

QPixmap withActivityLight(const QPixmap& pixmap) {
  QPixmap lit = pixmap.copy();
  if (lit.isNull()) return lit;
  QPainter painter(&lit);
  painter.setRenderHint(QPainter::Antialiasing);
  // In the icon's 64-unit grid: centre (54, 10), radius 8 with a dark rim, clear of the V
  // (which ends at x 47) and of the badges (bottom right).
  const double unit = lit.width() / 64.0;
  // A floor of 2.5 pixels keeps the dot visible on tiny icons: a 16-pixel icon gives unit 0.25, so
  // 8 units is 2 and the radius becomes 2.5.
  const double radius = std::max(8.0 * unit, 2.5);
  // The centre stays at least one radius from the top and right edges; for 16 pixels it lands at
  // (13.5, 2.5).
  const QPointF centre(lit.width() - std::max(10.0 * unit, radius), std::max(10.0 * unit, radius));
  painter.setPen(QPen(QColor(0x1A, 0x14, 0x46), std::max(2.0 * unit, 1.0)));
  painter.setBrush(QColor(0xFF, 0xC4, 0x00));
  painter.drawEllipse(centre, radius, radius);
  return lit;
}

QIcon withActivityLight(const QIcon& icon) {
  QIcon lit;
  // Only the sizes the icon lists are redrawn, so an icon listing none gives an empty icon.
  for (const QSize& size : icon.availableSizes()) lit.addPixmap(withActivityLight(icon.pixmap(size)));
  return lit;
}

ActivityLightDriver::ActivityLightDriver(std::function<void(bool lit)> show, QObject* parent)
    : QObject(parent), show_(std::move(show)), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, [this] { stepNow(); });
}

double ActivityLightDriver::now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ActivityLightDriver::noteMidi() {
  if (light_.noteMidi(now())) timer_->start(0);
}

void ActivityLightDriver::setSourceAvailable(bool available) {
  if (light_.setSourceAvailable(available)) timer_->start(0);
}

void ActivityLightDriver::stepNow() {
  const double t = now();
  ActivityLight::Step step = light_.step(t);
  if (step.draw) show_(*step.draw);
  // Rounding up to whole milliseconds, never below zero, keeps the timer from firing before
  // nextAt: 0.1004 s ahead gives 101 ms.
  if (step.nextAt) timer_->start(static_cast<int>(std::ceil(std::max(0.0, *step.nextAt - t) * 1000.0)));
}

}  // namespace vantora
