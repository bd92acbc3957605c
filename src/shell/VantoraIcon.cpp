#include "shell/VantoraIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace vantora {

QIcon vantoraIcon() {
  QSvgRenderer renderer(QStringLiteral(":/vantora/VantoraIcon.svg"));
  if (!renderer.isValid()) return {};
  QIcon icon;
  // Pixmaps per size rather than the SVG icon engine, which is a plugin that may be absent.
  for (int size : {16, 22, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace vantora
