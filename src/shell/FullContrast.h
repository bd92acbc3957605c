#pragma once
// Information lines (the status, where to connect, what is wrong) are disabled because they are
// not commands, but they must read as text, not as greyed-out commands.

#include <QPalette>
#include <QWidget>

namespace vantora {

inline void drawDisabledTextAtFullContrast(QWidget* widget) {
  QPalette palette = widget->palette();
  for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
  }
  // Some styles etch disabled text with the light colour; without a contrast the etching vanishes.
  palette.setColor(QPalette::Disabled, QPalette::Light, palette.color(QPalette::Active, QPalette::Window));
  widget->setPalette(palette);
}

}  // namespace vantora
