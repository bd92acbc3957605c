/*
 * renderIcon draws an SVG resource into a QIcon holding pixmaps at seven sizes. vantoraIcon picks
 * the resource per state, and Waiting falls through to the waiting image.
 */
#include "shell/VantoraIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace vantora {

namespace {

QIcon renderIcon(const QString& resource) {
  QSvgRenderer renderer(resource);
  // A missing or unreadable resource gives a null icon.
  if (!renderer.isValid()) return {};
  QIcon icon;
  // Pixmaps per size rather than the SVG icon engine, which is a plugin that may be absent.
  for (int size : {16, 22, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole SVG is scaled to fill the pixmap.
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon vantoraIcon() { return renderIcon(QStringLiteral(":/vantora/VantoraIcon.svg")); }

QIcon vantoraIcon(IconState state) {
  switch (state) {
    case IconState::Connected:
      return renderIcon(QStringLiteral(":/vantora/VantoraIcon-connected.svg"));
    case IconState::Problem:
      return renderIcon(QStringLiteral(":/vantora/VantoraIcon-problem.svg"));
    case IconState::Waiting:
      break;
  }
  // Waiting, and any value outside the enumerators, ends here.
  return renderIcon(QStringLiteral(":/vantora/VantoraIcon-waiting.svg"));
}

}  // namespace vantora
